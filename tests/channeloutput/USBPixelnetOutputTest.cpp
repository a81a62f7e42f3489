/*
 * Checks the serial Pixelnet output for both of its types: the replacement of marker values in the
 * data, the fixed packet size, the line settings, the channel limit and the refused
 * configurations. Packets are read back through a pseudo-terminal after Init and SendData.
 */
#include <gtest/gtest.h>

#include "PtyPeer.h"
#include "channeloutput/USBPixelnetOutput.h"

namespace {

using namespace std::chrono_literals;

} // namespace

// 0xAA begins a packet, so as a channel value it is sent as 0xAB; the neighbours 0xA9 and 0xAB
// pass unchanged.
TEST(PixelnetFraming, StartMarkerValueIsReplaced) {
    Bytes values = B({0xA9, 0xAA, 0xAB, 0x00, 0xFF, 0xAA});
    Bytes area(6);
    PixelnetFillData(area.data(), values.data(), values.size());
    EXPECT_EQ(area, B({0xA9, 0xAB, 0xAB, 0x00, 0xFF, 0xAB}));
}

TEST(USBPixelnetOutput, FixedPacketsOnTheLineAndNoRepeats) {
    struct Case {
        const char* type;
        unsigned int speed;
        const char* mode;
        Bytes marker;
    };
    for (const Case& c : {Case{"Pixelnet-Lynx", 115200, "8N1", B({0xAA})},
                          Case{"Pixelnet-Open", 1000000, "8N2", B({0xAA, 0x55, 0x55, 0xAA, 0x15, 0x5D})}}) {
        SCOPED_TRACE(c.type);
        PtyPeer peer;
        USBPixelnetOutput out(0, 3);
        ASSERT_EQ(out.Init(DeviceConfig(peer.device(), c.type)), 1);
        ExpectLineSettings(peer.slave(), c.speed, c.mode);
        Bytes data = B({0xAA, 0xA9, 0xAB});
        out.SendData(data.data());
        // A packet always carries 4096 values, so three channels are followed by 4093 zeros. With
        // the marker that is 4097 bytes for Lynx and 4102 for Open.
        Bytes expected = Concat({c.marker, B({0xAB, 0xA9, 0xAB}), Bytes(4093, 0)});
        EXPECT_EQ(peer.read(expected.size()), expected);
        // 600 ms would cover two repeats at the 250 ms pace of the DMX outputs, so silence shows
        // that this output sends a frame once.
        EXPECT_EQ(peer.readUntilQuiet(600ms), Bytes()) << "frames stopped: nothing more";
        out.Close();
    }
}

TEST(USBPixelnetOutput, MoreThan4096ChannelsAreClamped) {
    PtyPeer peer;
    USBPixelnetOutput out(10, 5000);
    ASSERT_EQ(out.Init(DeviceConfig(peer.device(), "Pixelnet-Lynx")), 1);
    EXPECT_TRUE(peer.hasWarning("USBPixelnet: 5000 channels configured, at most 4096 are sent: channels 11-4106"));
    std::vector<std::pair<int, int>> ranges;
    out.GetRequiredChannelRanges([&](int first, int last) { ranges.emplace_back(first, last); });
    // 10 + 4096 - 1 = 4105, counted from 0; the warning gives the same channels from 1.
    EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{10, 4105}}));
    Bytes data(5000, 7);
    out.SendData(data.data());
    // Asks for more than the expected 4097 bytes, so that surplus data would show up in the
    // comparison.
    EXPECT_EQ(peer.read(5000, 1s), Concat({B({0xAA}), Bytes(4096, 7)}));
    out.Close();
}

TEST(USBPixelnetOutput, BadConfigurationsOpenNothing) {
    struct Case {
        const char* type;
        const char* device;
    };
    for (Case c : {Case{"pixelnet-lynx", "PTY"}, Case{"Pixelnet-Open", ""}, Case{"DMX-Pro", "PTY"},
                   Case{"Pixelnet-Open", "pts/../pts/0"}, Case{"Pixelnet-Lynx", "no-such-tty"}}) {
        SCOPED_TRACE(std::string(c.type) + " " + c.device);
        PtyPeer peer;
        USBPixelnetOutput out(0, 3);
        EXPECT_EQ(out.Init(DeviceConfig(std::string(c.device) == "PTY" ? peer.device() : c.device, c.type)), 0);
        EXPECT_EQ(peer.openDescriptors(), 1);
        // Each kind of refusal has its own message: a device that cannot be opened, a name with ..
        // in it, and otherwise an unknown type or an empty device.
        if (std::string(c.device) == "no-such-tty")
            EXPECT_TRUE(peer.hasWarning("USBPixelNet: Error opening device: /dev/no-such-tty"));
        else if (std::string(c.device).find("..") != std::string::npos)
            EXPECT_TRUE(peer.hasWarning("USBPixelNet: Invalid device name: pts/../pts/0"));
        else
            EXPECT_TRUE(peer.logged("Invalid Config.  Unknown device or type."));
    }
}
