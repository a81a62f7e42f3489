/*
 * Checks the serial output that wraps channel values in a fixed header and footer. The framing is
 * tested on its own first, then the complete output writes to a pseudo-terminal whose other end is
 * read back byte by byte. The peer also gives access to the log, the warnings and the number of
 * open descriptors, which shows what a refused configuration leaves behind.
 */
#include <gtest/gtest.h>

#include "PtyPeer.h"
#include "Sequence.h"
#include "channeloutput/GenericSerialOutput.h"
#include "log.h"

namespace {

using namespace std::chrono_literals;

// A null header or footer leaves its key out altogether, which differs from an empty string; a
// speed of 0 leaves the speed out as well.
Json::Value serialConfig(const std::string& device, const char* header, const char* footer, int speed = 0) {
    Json::Value c;
    c["device"] = device;
    if (header)
        c["header"] = header;
    if (footer)
        c["footer"] = footer;
    if (speed)
        c["speed"] = speed;
    return c;
}

} // namespace

// Header and footer are copied literally: the third row holds a backslash and an "n", and both
// arrive as separate bytes with no escape handling.
TEST(GenericSerialFraming, HeaderValuesFooter) {
    struct Case {
        const char* header;
        const char* footer;
        Bytes packet;
    };
    const Bytes values = B({1, 2, 3});
    for (const Case& c : {Case{"AB", "Z", B({0x41, 0x42, 1, 2, 3, 0x5A})}, Case{"", "", B({1, 2, 3})},
                          Case{"\\n", "", B({'\\', 'n', 1, 2, 3})}}) {
        GenericSerialPacket p;
        p.Build(c.header, c.footer, values.size());
        const uint8_t* bytes = p.Fill(values.data());
        EXPECT_EQ(Bytes(bytes, bytes + p.size()), c.packet);
    }
}

TEST(GenericSerialOutput, OnePacketAFrameNeverRepeated) {
    PtyPeer peer;
    GenericSerialOutput out(0, 3);
    ASSERT_EQ(out.Init(serialConfig(peer.device(), "AB", "Z", 57600)), 1);
    ExpectLineSettings(peer.slave(), 57600, "8N1");
    Bytes data = B({1, 2, 3});
    out.SendData(data.data());
    EXPECT_EQ(peer.read(6), B({0x41, 0x42, 1, 2, 3, 0x5A}));
    // Silence for 600 ms shows that the packet is not resent between frames.
    EXPECT_EQ(peer.readUntilQuiet(600ms), Bytes());
    out.Close();
}

// The dump of a frame shows at most the packet, however short the packet is.
TEST(GenericSerialOutput, HexDumpStaysInsideThePacket) {
    PtyPeer peer;
    // The dump is written at this level only, and the packet it prints is just three bytes long:
    // the header and two values.
    QLXLogger::INSTANCE.ChannelData.level = LOG_EXCESS;
    GenericSerialOutput out(0, 2);
    ASSERT_EQ(out.Init(serialConfig(peer.device(), "H", nullptr)), 1);
    Bytes data = B({0x11, 0x22});
    out.SendData(data.data());
    EXPECT_EQ(peer.read(3), B({'H', 0x11, 0x22}));
    out.Close();
    QLXLogger::INSTANCE.ChannelData.level = LOG_INFO;
    EXPECT_TRUE(peer.logged("Generic Serial"));
}

TEST(GenericSerialOutput, BadConfigurationsOpenNothing) {
    PtyPeer peer;
    GenericSerialOutput missing(0, 3);
    EXPECT_EQ(missing.Init(Json::Value(Json::objectValue)), 0);
    // Without a configured device the name falls back to UNKNOWN, and opening it fails.
    EXPECT_TRUE(peer.logged("opening /dev/UNKNOWN"));
    GenericSerialOutput dots(0, 3);
    // The path would lead out of /dev/pts through "..", so the name is rejected.
    EXPECT_EQ(dots.Init(serialConfig("pts/../../dev/null", nullptr, nullptr)), 0);
    EXPECT_TRUE(peer.hasWarning("GenericSerial: Invalid device name: pts/../../dev/null"));
    EXPECT_EQ(peer.openDescriptors(), 1);
}

// A count the set-up read from a negative number would size a packet of gigabytes: it is cut at the buffer's end.
TEST(GenericSerialOutput, ChannelsStopAtTheEndOfTheChannelBuffer) {
    PtyPeer peer;
    // As an unsigned number -13 is 4294967283. The start index 8388606 leaves two channels,
    // numbered 8388607 and 8388608 when counting from 1, so the packet is four bytes with header
    // and footer.
    GenericSerialOutput out(QLXD_MAX_CHANNELS - 2, (unsigned)-13);
    ASSERT_EQ(out.Init(serialConfig(peer.device(), "H", "F")), 1);
    EXPECT_TRUE(peer.hasWarning("GenericSerial: 4294967283 channels configured, at most 2 are sent: channels "
                                "8388607-8388608"));
    Bytes data = B({7, 8});
    out.SendData(data.data());
    EXPECT_EQ(peer.read(4), B({'H', 7, 8, 'F'}));
    out.Close();
}
