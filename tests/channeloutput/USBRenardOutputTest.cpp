/*
 * Checks the serial Renard output: packet layout and value replacement, the channel limit that
 * follows from the line speed, the line settings and the refused configurations. The framing
 * functions are tested alone first; the later tests open a pseudo-terminal through Init and
 * compare what SendData puts on the line.
 */
#include <gtest/gtest.h>

#include "PtyPeer.h"
#include "channeloutput/USBRenardOutput.h"

namespace {

using namespace std::chrono_literals;

Json::Value renardConfig(const std::string& device, int speed, const char* parm = nullptr) {
    Json::Value c;
    c["device"] = device;
    // A speed of 0 leaves the key out, as does a null parameter string, so the output falls back
    // to its own handling of a missing setting.
    if (speed)
        c["renardspeed"] = speed;
    if (parm)
        c["renardparm"] = parm;
    return c;
}

} // namespace

TEST(RenardFraming, BlocksOfAHundredWithReplacements) {
    Bytes values = MakeBytes(250, [](size_t i) { return i + 1; });
    values[0] = 0x7D;
    values[1] = 0x7E;
    values[2] = 0x7F;
    Bytes packet(RenardPacketSize(250));
    // Two head bytes, one 0x7D before each started block of 100, and the values: 2 + 3 + 250 =
    // 255.
    ASSERT_EQ(packet.size(), 255u);
    ASSERT_EQ(RenardFillPacket(packet.data(), values.data(), 250), 255u);
    Bytes replaced = values;
    // 0x7D and 0x7E both become 0x7C and 0x7F becomes 0x80, which keeps the bytes used for framing
    // out of the data.
    replaced[0] = replaced[1] = 0x7C;
    replaced[2] = 0x80;
    replaced[0x7C] = 0x7C; // value 7D (index 7C) is replaced too, 7E and 7F (indexes 7D, 7E) likewise
    replaced[0x7D] = 0x7C;
    replaced[0x7E] = 0x80;
    EXPECT_EQ(packet, Concat({B({0x7E, 0x80, 0x7D}), Bytes(replaced.begin(), replaced.begin() + 100), B({0x7D}),
                              Bytes(replaced.begin() + 100, replaced.begin() + 200), B({0x7D}),
                              Bytes(replaced.begin() + 200, replaced.end())}));
    // With no values there is no block either, so only the two head bytes remain.
    EXPECT_EQ(RenardFillPacket(packet.data(), values.data(), 0), 2u);
}

TEST(RenardFraming, EveryOtherValuePassesUnchanged) {
    Bytes values = MakeBytes(256, [](size_t i) { return i; });
    Bytes packet(RenardPacketSize(256));
    RenardFillPacket(packet.data(), values.data(), 256);
    for (int v = 0; v < 256; v++) {
        int expected = (v == 0x7D || v == 0x7E) ? 0x7C : v == 0x7F ? 0x80 : v;
        // Skips the two head bytes and one 0x7D for each block up to and including this value's
        // own. Value 125 is in the second block, at 2 + 1 + 1 + 125 = 129.
        size_t at = 2 + v / 100 + 1 + v;
        EXPECT_EQ(packet[at], expected) << v;
    }
}

TEST(RenardFraming, MaxChannelsBySpeed) {
    struct Case {
        int speed, max;
    };
    // A speed outside the known ones, such as 9600 or 0, gives a limit of 0.
    for (Case c : {Case{19200, 94}, Case{38400, 190}, Case{57600, 286}, Case{115200, 574}, Case{230400, 1146},
                   Case{460800, 2292}, Case{921600, 4584}, Case{9600, 0}, Case{0, 0}})
        EXPECT_EQ(RenardMaxChannels(c.speed), c.max) << c.speed;
}

TEST(USBRenardOutput, PacketOnTheLineAndTheSpeedLimit) {
    PtyPeer peer;
    struct Case {
        int channels;
        bool sent;
    };
    // The limit at 57600 is 286: exactly 286 channels still go out, while one more refuses the
    // whole frame instead of cutting it short.
    for (Case c : {Case{250, true}, Case{286, true}, Case{287, false}}) {
        SCOPED_TRACE(c.channels);
        USBRenardOutput out(0, c.channels);
        ASSERT_EQ(out.Init(renardConfig(peer.device(), 57600)), 1);
        Bytes data = MakeBytes(c.channels, [](size_t i) { return i % 100; });
        EXPECT_EQ(out.SendData(data.data()), c.sent ? c.channels : 0);
        Bytes wire = peer.readUntilQuiet(c.sent ? 100ms : 50ms);
        if (c.sent) {
            Bytes packet(RenardPacketSize(c.channels));
            RenardFillPacket(packet.data(), data.data(), c.channels);
            EXPECT_EQ(wire, packet);
        } else {
            // A refused frame must leave no partial packet on the line.
            EXPECT_EQ(wire, Bytes());
            EXPECT_TRUE(peer.logged("USBRenard_SendData() tried to send 287 bytes when max is 286"));
        }
        // Closed in each round because the next one opens the same device again.
        out.Close();
    }
}

TEST(USBRenardOutput, LineSettingsFromTheConfiguration) {
    PtyPeer peer;
    struct Case {
        int speed;
        const char* parm;
        const char* mode;
    };
    // A missing parameter string means 8N1. One that is too short, such as 8N, is logged and also
    // ends as 8N1, without failing Init.
    for (Case c : {Case{57600, nullptr, "8N1"}, Case{115200, "7E2", "7E2"}, Case{460800, "8O1", "8O1"},
                   Case{19200, "8N", "8N1"}}) {
        USBRenardOutput out(0, 10);
        ASSERT_EQ(out.Init(renardConfig(peer.device(), c.speed, c.parm)), 1);
        ExpectLineSettings(peer.slave(), c.speed, c.mode);
        out.Close();
    }
    EXPECT_TRUE(peer.logged("Invalid length on serial parameters: 8N"));
}

TEST(USBRenardOutput, WithoutASpeedEveryFrameIsRefused) {
    PtyPeer peer;
    USBRenardOutput out(0, 1);
    // Init accepts the missing speed; the refusal comes later, when even a single channel exceeds
    // the limit.
    ASSERT_EQ(out.Init(renardConfig(peer.device(), 0)), 1);
    uint8_t value = 1;
    EXPECT_EQ(out.SendData(&value), 0);
    EXPECT_EQ(peer.readUntilQuiet(50ms), Bytes());
}

TEST(USBRenardOutput, BadConfigurationsOpenNothing) {
    PtyPeer peer;
    USBRenardOutput missing(0, 3);
    EXPECT_EQ(missing.Init(Json::Value(Json::objectValue)), 0);
    EXPECT_TRUE(peer.logged("Invalid Config: UNKNOWN"));
    USBRenardOutput dots(0, 3);
    EXPECT_EQ(dots.Init(renardConfig("../" + peer.device(), 57600)), 0);
    EXPECT_TRUE(peer.hasWarning("USBRenard: Invalid device name: ../" + peer.device()));
    USBRenardOutput absent(0, 3);
    EXPECT_EQ(absent.Init(renardConfig("no-such-tty", 57600)), 0);
    EXPECT_TRUE(peer.hasWarning("USBRenard: Error opening device: no-such-tty"));
    // The three outputs are still alive here, so a port that a failed Init had kept open would
    // still be counted.
    EXPECT_EQ(peer.openDescriptors(), 1);
}
