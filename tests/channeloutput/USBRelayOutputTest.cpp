/*
 * Checks the serial relay output: how channel values become relay bits, how the Bit type sends
 * them, and how the ICStation type first probes the board for its relay count. Init settles the
 * count, which then decides the channel range, the bytes SendData writes and its return value. The
 * tests play the board on the master side of a pseudo-terminal.
 */
#include <gtest/gtest.h>

#include <thread>

#include "PtyPeer.h"
#include "Sequence.h"
#include "channeloutput/USBRelayOutput.h"

namespace {

using namespace std::chrono_literals;

Json::Value relayConfig(const std::string& subType, const std::string& device, int relays) {
    Json::Value c;
    c["subType"] = subType;
    c["device"] = device;
    c["channelCount"] = relays;
    return c;
}

// Collects the reported ranges, with both ends included and counted from 0.
std::vector<std::pair<int, int>> ranges(ChannelOutput& out) {
    std::vector<std::pair<int, int>> r;
    out.GetRequiredChannelRanges([&](int first, int last) { r.emplace_back(first, last); });
    return r;
}

} // namespace

TEST(RelayFraming, EightToAByteLowestBitFirst) {
    struct Case {
        Bytes values;
        Bytes states;
    };
    // Values other than 0 switch a relay on. In the first row, indexes 0, 2 and 7 are set: 1 + 4 +
    // 128 = 0x85. A partly used last byte has its upper bits clear.
    for (const Case& c :
         {Case{B({255, 0, 1, 0, 0, 0, 0, 128}), B({0x85})}, Case{B({0, 0, 0, 0, 0, 0, 0, 0, 9, 9}), B({0x00, 0x03})},
          Case{B({1, 0, 1}), B({0x05})}, Case{B({}), B({})}}) {
        // Filled with 0xEE so that bits left over from the old contents would show in the result.
        Bytes states(4, 0xEE);
        size_t n = RelayPackStates(states.data(), c.values.data(), (int)c.values.size());
        EXPECT_EQ(Bytes(states.begin(), states.begin() + n), c.states);
    }
}

TEST(USBRelayOutput, BitBoardGetsTheStatesAt9600) {
    PtyPeer peer;
    USBRelayOutput out(4, 10);
    ASSERT_EQ(out.Init(relayConfig("Bit", peer.device(), 10)), 1);
    ExpectLineSettings(peer.slave(), 9600, "8N1");
    EXPECT_EQ(ranges(out), (std::vector<std::pair<int, int>>{{4, 13}}));
    Bytes data = B({255, 0, 1, 0, 0, 0, 0, 128, 0, 3});
    EXPECT_EQ(out.SendData(data.data()), 10);
    // The ninth and tenth values, 0 and 3, go into a second byte, where only bit 1 is set: 0x02.
    EXPECT_EQ(peer.readUntilQuiet(), B({0x85, 0x02}));

    // Relays are never read beyond the channel buffer.
    USBRelayOutput last(QLXD_MAX_CHANNELS - 3, 10);
    ASSERT_EQ(last.Init(relayConfig("Bit", peer.device(), 10)), 1);
    // Ten relays are configured but only three channels remain before the end of the buffer, so
    // the range is cut there.
    EXPECT_EQ(ranges(last), (std::vector<std::pair<int, int>>{{QLXD_MAX_CHANNELS - 3, QLXD_MAX_CHANNELS - 1}}));

    USBRelayOutput none(0, 0);
    // Zero relays is a valid configuration that sends nothing.
    ASSERT_EQ(none.Init(relayConfig("Bit", peer.device(), 0)), 1);
    EXPECT_EQ(none.SendData(data.data()), 0);
    EXPECT_EQ(peer.readUntilQuiet(50ms), Bytes());
}

// A board on the master side: reads the probe, answers (or not), then records what follows.
TEST(USBRelayOutput, ICStationProbe) {
    struct Case {
        int answer; // -1: silence
        int relays;
        Bytes afterProbe; // before the first frame
    };
    // A known answer sets the relay count, overriding the configured 3, and is followed by 0x51.
    // After silence or an unknown answer the configured count stays and nothing more is sent.
    for (Case c : {Case{0xAC, 8, B({0x51})}, Case{0xAB, 4, B({0x51})}, Case{0xAD, 2, B({0x51})}, Case{-1, 3, B({})},
                   Case{0x42, 3, B({})}}) {
        SCOPED_TRACE(c.answer);
        PtyPeer peer;
        // Init waits for the answer to its probe, so the board has to reply from another thread.
        // It is joined before the test itself reads from the peer.
        std::thread board([&] {
            Bytes probe = peer.read(1, 3s);
            EXPECT_EQ(probe, B({0x50}));
            if (c.answer >= 0)
                peer.write(B({c.answer}));
        });
        USBRelayOutput out(0, 3);
        ASSERT_EQ(out.Init(relayConfig("ICStation", peer.device(), 3)), 1);
        board.join();
        EXPECT_EQ(peer.readUntilQuiet(), c.afterProbe);
        EXPECT_EQ(ranges(out), (std::vector<std::pair<int, int>>{{0, c.relays - 1}}));
        // Eight values, because the board may report more relays than the three configured.
        Bytes data(8, 1);
        EXPECT_EQ(out.SendData(data.data()), c.relays);
        // All relays on gives one bit each: 0xFF for 8 relays, 0x07 for 3.
        EXPECT_EQ(peer.readUntilQuiet(), B({(1 << c.relays) - 1}));
        if (c.answer == -1) {
            EXPECT_TRUE(peer.logged("Did not receive a response byte from ICstation relay"));
        }
        if (c.answer == 0x42) {
            EXPECT_TRUE(peer.logged("ICStation USB Relay response of 0x42 doesn't match known values"));
        }
    }
}

TEST(USBRelayOutput, BadConfigurationsOpenNothing) {
    struct Case {
        const char* subType;
        const char* device;
    };
    for (Case c : {Case{"bit", "PTY"}, Case{"Bit", ""}, Case{"", "PTY"}, Case{"ICStation", "../pts/1"},
                   Case{"Bit", "no-such-tty"}}) {
        SCOPED_TRACE(std::string(c.subType) + " " + c.device);
        PtyPeer peer;
        USBRelayOutput out(0, 3);
        EXPECT_EQ(out.Init(relayConfig(c.subType, std::string(c.device) == "PTY" ? peer.device() : c.device, 3)), 0);
        EXPECT_EQ(peer.openDescriptors(), 1);
        // Compares two booleans, so the warning must appear for the .. device and must be absent
        // in the other cases.
        EXPECT_EQ(peer.hasWarning("USBRelay: Invalid device name: ../pts/1"), std::string(c.device) == "../pts/1");
    }
}
