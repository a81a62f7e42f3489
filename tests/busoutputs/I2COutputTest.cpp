/*
 * Checks three I2C outputs by the exact text of the bus operations they cause. The fixture's
 * recorder stands in for the bus, so a test runs Init, clears ops to drop the set-up traffic,
 * sends a frame and compares what is left. Frames are also sent repeatedly, because the PCF8574
 * and PCA9685 outputs skip writes that would change nothing and must try again after a failed one.
 */
#include <gtest/gtest.h>

#include "BusBoard.h"
#include "I2CUtils.h"
#include "channeloutput/MCP23017Output.h"
#include "channeloutput/PCA9685Output.h"
#include "channeloutput/PCF8574Output.h"
#include "common.h"

using Ops = std::vector<std::string>;

namespace {

// The recorder is a member, so each test starts with an empty record and no failures switched on.
class I2COutputs : public ::testing::Test {
protected:
    I2CRecorder bus;
};

// A PCA9685 whose port 0 has the given record, opened and programmed; the recorded operations are cleared.
std::unique_ptr<PCA9685Output> pca9685(I2CRecorder& bus, const std::string& port, int channels) {
    auto output = std::make_unique<PCA9685Output>(0, channels);
    Json::Value config = ParseJson(R"({"deviceID": 64, "frequency": 50})");
    config["ports"][0] = ParseJson(port);
    // EXPECT is used because the ASSERT macros return without a value and so need a void function.
    EXPECT_EQ(output->Init(config), 1);
    bus.ops.clear();
    return output;
}

} // namespace

TEST_F(I2COutputs, RealBusWithoutDevicesFailsToOpen) {
    // Removes the fixture's recorder so that calls reach the real bus; the test is skipped where
    // bus 1 exists, since it would then write to actual hardware.
    I2CUtils::SetBackend(nullptr);
    if (FileExists("/dev/i2c-1"))
        GTEST_SKIP() << "this machine has an I2C bus 1";
    I2CUtils device(1, 0x20);
    EXPECT_EQ(device.getFD(), -1);
    EXPECT_EQ(device.writeByteData(0x12, 1), -1);
    MCP23017Output output(0, 16);
    EXPECT_EQ(output.Init(ParseJson(R"({"deviceID": 32})")), 0);
}

TEST_F(I2COutputs, DeviceNamesThatLeaveDevAreRefused) {
    // A name is joined to "/dev/", so one with a path in it could lead elsewhere; it is refused
    // before the bus is opened, which the empty record proves.
    for (const char* name : {"../tmp/i2c-1", "i2c-1/../../etc", "/dev/i2c-1", ""}) {
        I2CUtils device(std::string(name), 0x40);
        EXPECT_FALSE(device.isOk()) << name;
    }
    EXPECT_TRUE(bus.ops.empty());
    I2CUtils device(std::string("i2c-3"), 0x40);
    EXPECT_TRUE(device.isOk());
    EXPECT_EQ(bus.ops, Ops{"open /dev/i2c-3 0x40"});
}

TEST_F(I2COutputs, MCP23017AddressesAndPortBytes) {
    struct Case {
        const char* config;
        int ok;
    };
    // The address is decimal, as a number or as text: 33 is 0x21. The hexadecimal text is refused,
    // as are 31 and 40, which lie just outside 32 to 39, and a missing address.
    for (Case c : {Case{R"({"deviceID": "33"})", 1}, Case{R"({"deviceID": 33})", 1}, Case{R"({"deviceID": "0x21"})", 0},
                   Case{R"({"deviceID": 31})", 0}, Case{R"({"deviceID": 40})", 0}, Case{R"({})", 0}}) {
        bus.ops.clear();
        MCP23017Output output(0, 10);
        EXPECT_EQ(output.Init(ParseJson(c.config)), c.ok) << c.config;
        if (c.ok)
            EXPECT_EQ(bus.ops, (Ops{"open /dev/i2c-1 0x21", "wbd 0a 20", "wbd 00 00", "wbd 01 00"}));
        else
            EXPECT_TRUE(bus.ops.empty()) << c.config;
    }

    MCP23017Output output(0, 10);
    ASSERT_EQ(output.Init(ParseJson(R"({"deviceID": 39})")), 1);
    bus.ops.clear();
    unsigned char channels[10] = {1, 0, 0, 0, 0, 0, 0, 255, 0, 7};
    output.SendData(channels);
    // Channels 0 and 7 are nonzero, giving 0x01 | 0x80 = 0x81 for the first port. Of channels 8
    // and 9 only the second is lit, giving 0x02, and the bits without a channel stay 0.
    EXPECT_EQ(bus.ops, (Ops{"wbd 12 81", "wbd 13 02"}));

    MCP23017Output empty(0, 0);
    ASSERT_EQ(empty.Init(ParseJson(R"({"deviceID": 39})")), 1);
    bus.ops.clear();
    empty.SendData(channels);
    // An output without channels still writes both ports, as zeros, and does not look at the data
    // it is given.
    EXPECT_EQ(bus.ops, (Ops{"wbd 12 00", "wbd 13 00"}));

    bus.failOpen = true;
    MCP23017Output unopened(0, 16);
    EXPECT_EQ(unopened.Init(ParseJson(R"({"deviceID": 39})")), 0);
}

TEST_F(I2COutputs, PCF8574PortRulesAndOrdering) {
    struct Case {
        const char* port;
        std::vector<uint8_t> values;
        std::vector<bool> on;
    };
    // The values of a case are successive frames to one output. The threshold itself is still off
    // (128 is off, 129 is on), and in pin mode 2 the value 100 is off at first but stays on after
    // 200, so the earlier state counts. Invert 2 turns 0 into on.
    Case cases[] = {
        {R"({})", {0, 1, 0}, {false, true, false}},
        {R"({"pinMode": 1, "threshold": 128})", {128, 129}, {false, true}},
        {R"({"pinMode": 2})", {100, 200, 100, 50}, {false, true, true, false}},
        {R"({"invert": 2})", {0, 9}, {true, false}},
    };
    for (const Case& c : cases) {
        PCF8574Output output(0, 1);
        Json::Value config = ParseJson(R"({"deviceID": 32, "pinOrderingInvert": 1})");
        config["ports"][0] = ParseJson(c.port);
        ASSERT_EQ(output.Init(config), 1);
        for (size_t i = 0; i < c.values.size(); i++) {
            bus.ops.clear();
            unsigned char v = c.values[i];
            output.SendData(&v);
            // Only port 0's bit; a write only when the byte changed from the last frame (0xFF after Init).
            uint8_t byte = c.on[i] ? 0x01 : 0x00;
            // The third frame of the pin mode 2 case repeats "on", so the byte stays 0x01 and no
            // write is expected; the fourth goes back to 0x00 and is written.
            uint8_t before = i == 0 ? 0xFF : (c.on[i - 1] ? 0x01 : 0x00);
            Ops expected;
            if (byte != before)
                expected.push_back(std::string("wb 0") + (c.on[i] ? "1" : "0"));
            EXPECT_EQ(bus.ops, expected) << c.port << " value " << (int)v;
        }
    }

    // Channel 0 on P7 without the ordering flag, P0 with it; channels past the eighth are ignored.
    unsigned char channels[10] = {5, 0, 0, 0, 0, 0, 0, 0, 1, 1};
    for (auto [flag, byte] : {std::pair<int, const char*>{0, "wb 80"}, {1, "wb 01"}}) {
        PCF8574Output output(0, 10);
        Json::Value config = ParseJson(R"({"deviceID": "32"})");
        config["pinOrderingInvert"] = flag;
        ASSERT_EQ(output.Init(config), 1);
        bus.ops.clear();
        output.SendData(channels);
        EXPECT_EQ(bus.ops, Ops{byte});
    }

    PCF8574Output output(0, 8);
    EXPECT_EQ(output.Init(ParseJson(R"({"deviceID": 19})")), 0);
}

TEST_F(I2COutputs, PCF8574AllHighAfterInitWritesNothingAndAFailedWriteIsRetried) {
    PCF8574Output output(0, 8);
    Json::Value config = ParseJson(R"({"deviceID": 32})");
    ASSERT_EQ(output.Init(config), 1);
    bus.ops.clear();
    unsigned char all[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    output.SendData(all);
    // The output takes 0xFF as the byte last written after Init, so a first frame with all eight
    // channels on has nothing to change.
    EXPECT_TRUE(bus.ops.empty());

    unsigned char none[8] = {};
    bus.failWrites = true;
    output.SendData(none);
    bus.failWrites = false;
    output.SendData(none);
    output.SendData(none);
    // The failed write must not be remembered as sent, so the second frame writes 0x00 again; the
    // third finds it already there and stays silent.
    EXPECT_EQ(bus.ops, (Ops{"wb 00", "wb 00"}));
}

TEST_F(I2COutputs, PCA9685ProgramsTheFrequency) {
    // The result is held between 3 and 255, the limits met here by 3000 Hz and by 10 Hz. The 122
    // for 50 Hz is the 7a written to register fe below.
    EXPECT_EQ(PCA9685Output::Prescale(50), 122);
    EXPECT_EQ(PCA9685Output::Prescale(3000), 3);
    EXPECT_EQ(PCA9685Output::Prescale(10), 255) << "below 24 Hz the register would wrap";
    EXPECT_EQ(PCA9685Output::Prescale(1), 255);

    bus.mode1 = 0x91;
    PCA9685Output output(0, 16);
    ASSERT_EQ(output.Init(ParseJson(R"({"deviceID": "64", "frequency": 50, "device": ""})")), 1);
    // The chip takes a new prescale only while its sleep bit 0x10 is set. The mode read as 0x91 is
    // therefore written as 0x11 first, with bit 7 cleared, then restored after the prescale, and
    // the final 0xa1 leaves the sleep bit clear.
    EXPECT_EQ(bus.ops, (Ops{"open /dev/i2c-1 0x40", "rbd 00", "wbd 00 11", "wbd fe 7a", "wbd 00 91", "wbd 00 a1"}));

    for (const char* config : {R"({"deviceID": 64, "frequency": 0})", R"({"deviceID": 64})",
                               R"({"deviceID": 64, "frequency": -5})", R"({"deviceID": 64, "frequency": 50,
                               "device": "../dev/i2c-1"})"}) {
        PCA9685Output refused(0, 16);
        EXPECT_EQ(refused.Init(ParseJson(config)), 0) << config;
    }
}

TEST_F(I2COutputs, PCA9685MicrosecondsAsCounts) {
    // 1000 us * 50 Hz * 4095 / 1000000 is 204.75, and the fraction is dropped.
    EXPECT_EQ(PCA9685Output::MicrosToCounts(1000, 50), 204);
    EXPECT_EQ(PCA9685Output::MicrosToCounts(2000, 50), 409);
    // Products beyond 32 bits stay exact.
    EXPECT_EQ(PCA9685Output::MicrosToCounts(2000000, 1000), 8190000);
    // Here the product would not fit in 64 bits either, and the result stays at the largest int.
    EXPECT_EQ(PCA9685Output::MicrosToCounts(2147483647, 2147483647), 2147483647);
}

TEST_F(I2COutputs, PCA9685PortCounts) {
    struct Case {
        const char* port;
        std::vector<unsigned char> channels;
        const char* write; // nullptr: no traffic
    };
    // A write goes to register 06 with a zero start and the end count low byte first: dc 05 is
    // 0x05dc = 1500. Without "asUsec" the limits are used as counts. 128 gives the centre, and 255
    // gives 1500 + 127 * 500 / 128 = 1996, which is cc 07. Data type 1 runs the other way, so 0
    // gives 2000. For a zero channel, behaviour 2 gives the centre, 3 a count of 0, and none set
    // no write.
    const Case cases[] = {
        {R"({"min": 1000, "center": 1500, "max": 2000})", {0}, nullptr},
        {R"({"min": 1000, "center": 1500, "max": 2000})", {128}, "blk 06 00 00 dc 05"},
        {R"({"min": 1000, "center": 1500, "max": 2000})", {255}, "blk 06 00 00 cc 07"},
        {R"({"min": 1000, "center": 1500, "max": 2000, "dataType": 1})", {255}, "blk 06 00 00 eb 03"},
        {R"({"min": 1000, "center": 1500, "max": 2000, "dataType": 1, "zeroBehavior": 1})", {0}, "blk 06 00 00 d0 07"},
        {R"({"min": 1000, "max": 2000, "dataType": 2})", {0xFF, 0x7F}, "blk 06 00 00 dc 05"},
        {R"({"min": 1000, "center": 1200, "max": 2000, "zeroBehavior": 2})", {0}, "blk 06 00 00 b0 04"},
        {R"({"min": 1000, "max": 2000, "zeroBehavior": 3})", {0}, "blk 06 00 00 00 00"},
        {R"({"min": 1000, "max": 2000, "zeroBehavior": 7})", {0}, "blk 06 00 00 e8 03"},
        {R"({"min": 1000, "max": 2000, "dataType": 2})", {0xFF}, nullptr}, // one channel short of a port
        // Spans wider than an int are taken whole.
        {R"({"min": -2147483648, "center": 2147483647, "max": -2147479552})", {1}, "blk 06 00 00 00 10"},
        {R"({"min": 0, "center": -2147483648, "max": 2147483647})", {255}, "blk 06 00 00 06 fc"},
    };
    for (const Case& c : cases) {
        auto output = pca9685(bus, c.port, (int)c.channels.size());
        std::vector<unsigned char> channels = c.channels;
        output->SendData(channels.data());
        EXPECT_EQ(bus.ops, c.write ? Ops{c.write} : Ops{}) << c.port << " " << (int)c.channels[0];
        output->Close();
    }
}

TEST_F(I2COutputs, PCA9685WritesOnlyChangesAndRetriesFailures) {
    PCA9685Output output(0, 3);
    Json::Value config = ParseJson(R"({"deviceID": 64, "frequency": 50, "asUsec": 1})");
    for (int n = 0; n < 2; n++)
        config["ports"][n] = ParseJson(R"({"min": 1000, "max": 2000, "zeroBehavior": 1})");
    config["ports"][1]["dataType"] = 3;
    ASSERT_EQ(output.Init(config), 1);
    bus.ops.clear();
    unsigned char channels[3] = {255, 0x00, 0x80};
    output.SendData(channels);
    // 1000, 1500 and 2000 us are 204, 307 and 409 counts; port 1 reads 0x8000, reversed to 0x7FFF: the centre.
    EXPECT_EQ(bus.ops, (Ops{"blk 06 00 00 98 01", "blk 0a 00 00 33 01"}));
    bus.ops.clear();
    output.SendData(channels);
    EXPECT_TRUE(bus.ops.empty());

    channels[0] = 128;
    bus.failWrites = true;
    output.SendData(channels);
    bus.failWrites = false;
    output.SendData(channels);
    output.SendData(channels);
    // The new value 128 is the centre, 307 = 0x0133. It appears twice, once for the failed write
    // and once for the retry; the third frame adds nothing.
    EXPECT_EQ(bus.ops, (Ops{"blk 06 00 00 33 01", "blk 06 00 00 33 01"}));
}
