/*
 * Runs the USB dongle output against a fake bus, so that device choice, transfers and failures can
 * be checked without hardware. The output owns the fake and calls it, also from its sending
 * thread; the fake notes opens, transfers and closes under a mutex, and the tests keep a reference
 * to read them. The last test uses the real library instead.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "PtyPeer.h"
#include "channeloutput/UDMXOutput.h"

namespace {

using namespace std::chrono_literals;

struct Transfer {
    int requestType, request, value, index, length;
    unsigned int timeout;
    Bytes data;
};

struct FakeDevice {
    uint16_t vendor, product;
    // Returned by Open, so false gives a device with accepted ids that still cannot be opened.
    bool opens = true;
};

// A USB bus of fake devices that records what the output does with them.
class RecordingUSB : public USBBackend {
public:
    explicit RecordingUSB(std::vector<FakeDevice> devices, bool starts = true) : devices(devices), starts(starts) {}

    bool Start() override { return starts; }
    int ListDevices() override { return (int)devices.size(); }
    // The index must be below what ListDevices returned, as nothing checks it here.
    bool GetDescriptor(int i, uint16_t& vendor, uint16_t& product) override {
        vendor = devices[i].vendor;
        product = devices[i].product;
        return true;
    }
    int BusNumber(int) override { return 3; }
    // Derived from the index, so a log line can be matched to a device: index 0 appears as bus 3,
    // device 10.
    int DeviceAddress(int i) override { return 10 + i; }
    bool Open(int i) override {
        std::lock_guard<std::mutex> lock(m);
        opened.push_back(i);
        return devices[i].opens;
    }
    int ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                        uint16_t length, unsigned int timeout) override {
        std::lock_guard<std::mutex> lock(m);
        transfers.push_back({requestType, request, value, index, length, timeout, Bytes(data, data + length)});
        changed.notify_all();
        // Reporting the full length tells the output that the whole transfer went through.
        return length;
    }
    void Close() override {
        std::lock_guard<std::mutex> lock(m);
        closes++;
    }

    // Waits for at least n transfers, not exactly n, because repeats may add more before the test
    // wakes. Gives false after 5 s.
    bool waitForTransfers(size_t n) {
        std::unique_lock<std::mutex> lock(m);
        return changed.wait_for(lock, 5s, [&] { return transfers.size() >= n; });
    }

    std::vector<FakeDevice> devices;
    bool starts;
    std::mutex m;
    std::condition_variable changed;
    std::vector<int> opened;
    std::vector<Transfer> transfers;
    int closes = 0;
};

} // namespace

TEST(UDMXOutput, AcceptedDongles) {
    for (uint16_t vendor : {0x16C0, 0x03EB}) {
        for (uint16_t product : {0x05DC, 0x8888})
            EXPECT_TRUE(UDMXOutput::isValidDevice(vendor, product));
        EXPECT_FALSE(UDMXOutput::isValidDevice(vendor, 0x05DD));
    }
    EXPECT_FALSE(UDMXOutput::isValidDevice(0x16C1, 0x05DC));
}

TEST(UDMXOutput, EachFrameIsOneControlTransferRepeatedEvery250ms) {
    // Index 1 has unknown ids and index 3 an unknown product, which leaves 0 and 2 as candidates.
    auto owned = std::make_unique<RecordingUSB>(
        std::vector<FakeDevice>{{0x16C0, 0x05DC}, {0x1234, 0x5678}, {0x03EB, 0x8888}, {0x16C0, 0x05DD}});
    // Taken before the move, which empties the pointer. The object lives on inside the output, so
    // the reference holds until the output is destroyed.
    RecordingUSB& usb = *owned;
    UDMXOutput out(0, 3, std::move(owned));
    ASSERT_EQ(out.Init(Json::Value(Json::objectValue)), 1);
    EXPECT_EQ(usb.opened, std::vector<int>{2}) << "the last accepted dongle in the list";
    Bytes data = B({10, 20, 30});
    out.SendData(data.data());
    // SendData is called once, so the second and third transfers can only be repeats, due after
    // about 500 ms.
    ASSERT_TRUE(usb.waitForTransfers(3));
    for (const auto& t : usb.transfers) {
        EXPECT_EQ(t.requestType, 0x41);
        EXPECT_EQ(t.request, 2);
        // Three channels and the leading zero byte make 4, which is given both as value and as
        // length.
        EXPECT_EQ(t.value, 4);
        EXPECT_EQ(t.index, 0);
        EXPECT_EQ(t.length, 4);
        EXPECT_EQ(t.timeout, 500u);
        EXPECT_EQ(t.data, B({0x00, 0x0A, 0x14, 0x1E}));
    }
    out.Close();
    EXPECT_EQ(usb.closes, 1);
}

TEST(UDMXOutput, MoreThan512ChannelsAreClamped) {
    PtyPeer peer; // for the warnings
    auto owned = std::make_unique<RecordingUSB>(std::vector<FakeDevice>{{0x16C0, 0x05DC}});
    RecordingUSB& usb = *owned;
    UDMXOutput out(0, 513, std::move(owned));
    ASSERT_EQ(out.Init(Json::Value(Json::objectValue)), 1);
    EXPECT_TRUE(peer.hasWarning("USBDMX: 513 channels configured, at most 512 are sent: channels 1-512"));
    Bytes data(513, 5);
    out.SendData(data.data());
    ASSERT_TRUE(usb.waitForTransfers(1));
    // 512 channels plus the leading zero byte; the 513th value is dropped.
    EXPECT_EQ(usb.transfers[0].value, 513);
    EXPECT_EQ(usb.transfers[0].data, Concat({B({0}), Bytes(512, 5)}));
    out.Close();
}

TEST(UDMXOutput, Failures) {
    struct Case {
        std::vector<FakeDevice> devices;
        bool starts;
        const char* warning;
        const char* log;
    };
    // Init fails in three ways: no accepted ids, an accepted device that does not open, and a
    // library that does not start. Only the second also has to name the device in the log.
    for (const Case& c : {Case{{{0x16C0, 0x05DD}}, true, "USBDMX: Error Opening uDMX Device", nullptr},
                          Case{{{0x16C0, 0x05DC, false}},
                               true,
                               "USBDMX: Error Opening USB Device",
                               "Error Opening USB Device (bus 3, device 10)"},
                          Case{{{0x16C0, 0x05DC}}, false, "USBDMX: Error Starting LibUSB", nullptr}}) {
        SCOPED_TRACE(c.warning);
        PtyPeer peer;
        auto owned = std::make_unique<RecordingUSB>(c.devices, c.starts);
        RecordingUSB& usb = *owned;
        UDMXOutput out(0, 3, std::move(owned));
        EXPECT_EQ(out.Init(Json::Value(Json::objectValue)), 0);
        EXPECT_TRUE(peer.hasWarning(c.warning));
        if (c.log) {
            EXPECT_TRUE(peer.logged(c.log));
        }
        EXPECT_TRUE(usb.transfers.empty());
    }
}

// This machine has no uDMX dongle: the real library fails cleanly.
TEST(UDMXOutput, RealLibUSBWithoutADongle) {
    PtyPeer peer;
    UDMXOutput out(0, 3);
    EXPECT_EQ(out.Init(Json::Value(Json::objectValue)), 0);
    EXPECT_TRUE(peer.hasWarning("USBDMX: Error Opening uDMX Device"));
}
