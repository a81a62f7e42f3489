/*
 * Checks the serial DMX output in its two types, DMX-Pro and DMX-Open, by reading from the master
 * side of a pseudo-terminal what it writes to the slave. Init picks the type and line settings
 * from the configuration, after which SendData hands a frame to a thread that writes and repeats
 * it. A subclass replaces the RTS step, without which the Open type could not start here.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "PtyPeer.h"
#include "channeloutput/USBDMXOutput.h"
#include "jsonutils.h"

namespace {

using namespace std::chrono_literals;

// Stands in for the Open dongle's line control, which a pseudo-terminal lacks.
class LineSeamDMX : public USBDMXOutput {
public:
    using USBDMXOutput::USBDMXOutput;
    // The output thread calls SendBreak and counts in this class, so it is stopped before the
    // counters are destroyed.
    ~LineSeamDMX() override { Close(); }
    std::atomic<int> rtsResets{0};
    std::atomic<int> breaks{0};

protected:
    // Returning 0 counts as success, so Init goes on to open the Open type.
    int ResetRTS(int) override {
        rtsResets++;
        return 0;
    }
    void SendBreak(int fd) override {
        breaks++;
        // The real break is still sent, so the test counts the breaks without changing the order
        // of break and write.
        USBDMXOutput::SendBreak(fd);
    }
};

} // namespace

TEST(USBDMXFraming, ProMessageWrapsTheChannels) {
    uint8_t message[DMX_PRO_DATA_OFFSET + DMX_MAX_CHANNELS + 1] = {};
    message[DMX_PRO_DATA_OFFSET] = 9;
    message[DMX_PRO_DATA_OFFSET + 1] = 8;
    // The channels already lie at the data offset; the call adds the five bytes before them and
    // the one after. Two channels give 5 + 2 + 1 = 8 bytes, and the length field holds 3 because
    // it includes the start code.
    EXPECT_EQ(DMXProWrap(message, 2), 8u);
    EXPECT_EQ(Bytes(message, message + 8), B({0x7E, 0x06, 0x03, 0x00, 0x00, 9, 8, 0xE7}));
    // 512 channels and the start code make 513, or 0x0201, stored low byte first as 01 02.
    EXPECT_EQ(DMXProWrap(message, 512), 518u);
    EXPECT_EQ(Bytes(message, message + 5), B({0x7E, 0x06, 0x01, 0x02, 0x00}));
    EXPECT_EQ(message[517], 0xE7);
}

TEST(USBDMXOutput, ProWritesFramedMessagesAt115200) {
    PtyPeer peer;
    USBDMXOutput out(0, 512);
    ASSERT_EQ(out.Init(DeviceConfig(peer.device(), "DMX-Pro")), 1);
    ExpectLineSettings(peer.slave(), 115200, "8N1");
    Bytes data = MakeBytes(512, [](size_t i) { return i * 3 + 1; });
    out.SendData(data.data());
    EXPECT_EQ(peer.read(518), Concat({B({0x7E, 0x06, 0x01, 0x02, 0x00}), data, B({0xE7})}));
    out.Close();
}

TEST(USBDMXOutput, OpenBreaksThenWritesStartCodeAndChannelsAt250000) {
    PtyPeer peer;
    LineSeamDMX out(10, 3);
    ASSERT_EQ(out.Init(DeviceConfig(peer.device(), "DMX-Open")), 1);
    EXPECT_EQ(out.rtsResets, 1);
    ExpectLineSettings(peer.slave(), 250000, "8N2");
    // The output starts at channel offset 10, yet its first value is at index 0: SendData expects
    // a pointer to the output's own first channel.
    Bytes data = B({5, 0, 0xFF});
    out.SendData(data.data());
    EXPECT_EQ(peer.read(4), B({0x00, 5, 0, 0xFF}));
    EXPECT_GE(out.breaks, 1);
}

TEST(USBDMXOutput, TheLastFrameIsRepeatedEvery250ms) {
    PtyPeer peer;
    LineSeamDMX out(0, 3);
    ASSERT_EQ(out.Init(DeviceConfig(peer.device(), "DMX-Open")), 1);
    Bytes data = B({1, 2, 3});
    out.SendData(data.data());
    ASSERT_EQ(peer.read(4), B({0, 1, 2, 3}));
    auto start = std::chrono::steady_clock::now();
    // Eight bytes are two repeats of the four-byte frame, nominally 500 ms apart from the first;
    // 400 ms leaves room for the time before the clock was started.
    EXPECT_EQ(peer.read(8, 2s), B({0, 1, 2, 3, 0, 1, 2, 3}));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 400ms);
    EXPECT_GE(out.breaks, 3); // one before every write
}

TEST(USBDMXOutput, MoreThan512ChannelsAreClampedAndReportedSo) {
    PtyPeer peer;
    USBDMXOutput out(99, 600);
    ASSERT_EQ(out.Init(DeviceConfig(peer.device(), "DMX-Pro")), 1);
    std::vector<std::pair<int, int>> ranges;
    out.GetRequiredChannelRanges([&](int first, int last) { ranges.emplace_back(first, last); });
    // The range counts from 0 and includes its end: 99 + 512 - 1 = 610. The warning counts the
    // same channels from 1, as 100-611.
    EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{99, 610}}));
    EXPECT_TRUE(peer.hasWarning("USBDMX: 600 channels configured, at most 512 are sent: channels 100-611"));
    Bytes data = MakeBytes(600, [](size_t i) { return i; });
    out.SendData(data.data());
    EXPECT_EQ(peer.read(518),
              Concat({B({0x7E, 0x06, 0x01, 0x02, 0x00}), Bytes(data.begin(), data.begin() + 512), B({0xE7})}));
    out.Close();
}

TEST(USBDMXOutput, BadConfigurationsOpenNothing) {
    struct Case {
        const char* type;
        const char* device; // "PTY" for the peer's own device
        const char* warning;
    };
    const char* invalid = "USBDMX: Invalid Config.  Unknown device or type.";
    // Types must match exactly, including case and trailing spaces, and a device name that climbs
    // out with .. is refused before it is opened.
    for (Case c : {Case{"dmx-pro", "PTY", invalid}, Case{"DMX-Pro ", "PTY", invalid}, Case{"DMX-OPEN", "PTY", invalid},
                   Case{nullptr, "PTY", invalid}, Case{"DMX-Pro", nullptr, invalid},
                   Case{"DMX-Pro", "../tty0", "USBDMX: Invalid device name: ../tty0"},
                   Case{"DMX-Open", "pts/../../etc/passwd", "USBDMX: Invalid device name: pts/../../etc/passwd"},
                   Case{"DMX-Pro", "no-such-tty", "USBDMX: Error opening device: /dev/no-such-tty"}}) {
        SCOPED_TRACE(std::string(c.type ? c.type : "(none)") + " " + (c.device ? c.device : "(none)"));
        PtyPeer peer;
        Json::Value cfg;
        // A null entry leaves the key out of the configuration altogether.
        if (c.type)
            cfg["type"] = c.type;
        if (c.device)
            cfg["device"] = std::string(c.device) == "PTY" ? peer.device() : c.device;
        LineSeamDMX out(0, 3);
        EXPECT_EQ(out.Init(cfg), 0);
        EXPECT_TRUE(peer.hasWarning(c.warning));
        EXPECT_EQ(peer.openDescriptors(), 1);
        // Line control must not be touched for a port that was refused.
        EXPECT_EQ(out.rtsResets, 0);
    }
}

// A pseudo-terminal refuses to clear RTS, so the real line control fails here as it would on a port without it.
TEST(USBDMXOutput, OpenFailsAndClosesThePortWhenRTSCannotBeCleared) {
    PtyPeer peer;
    auto out = std::make_unique<USBDMXOutput>(0, 3);
    EXPECT_EQ(out->Init(DeviceConfig(peer.device(), "DMX-Open")), 0);
    EXPECT_EQ(peer.openDescriptors(), 1);
    EXPECT_TRUE(peer.logged("resetting RTS on " + peer.path()));
    EXPECT_EQ(out->Close(), 1); // a port that never opened is not closed twice
}
