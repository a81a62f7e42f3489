/*
 * Checks an output that builds its UDP packet from a string of tokens. The layout tests parse the
 * tokens alone and compare bytes or the log. The packet tests build a GenericUDPOutputData from
 * JSON, let PrepareData queue into a UDPOutputMessages and read the result back by key, either the
 * destination's address or the broadcast key. The last two need a live UDPOutput, which takes over
 * the destinations, the final one while a second thread pings them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "UDPPackets.h"

#include "GenericUDPOutput.h"
#include "TestSupport.h"
#include "UDPOutput.h"
#include "Warnings.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The packet a layout gives for the channels 0, 1, 2, ... of the destination.
Bytes packetOf(const std::string& tokens, int channelCount) {
    GenericUDPLayout layout = GenericUDPLayout::Parse(tokens, channelCount);
    Bytes out;
    for (size_t i = 0; i < layout.segments.size(); i++) {
        // A segment is a place for channel data when its index is listed in dataSegments; such a
        // segment must carry no literal bytes of its own.
        bool data = std::find(layout.dataSegments.begin(), layout.dataSegments.end(), i) != layout.dataSegments.end();
        if (data) {
            EXPECT_TRUE(layout.segments[i].empty());
            // The marker keeps the position of the channel data visible in one flat byte list, so
            // "{data} {data} Z" reads as D, D, Z.
            out.push_back('D');
        }
        out.insert(out.end(), layout.segments[i].begin(), layout.segments[i].end());
    }
    return out;
}

TEST(GenericUDPLayout, Tokens) {
    struct Case {
        const char* tokens;
        int channelCount;
        Bytes bytes;
    };
    // 300 channels are 0x012c: {S2} puts the low byte first (2c 01), {s2} the high byte first (01
    // 2c), and the one-byte forms keep just the low byte 2c. The P tokens do the same with 300 / 3
    // = 100. A literal too large for a byte is cut as well, 0x1FF to ff, and repeated or trailing
    // spaces add nothing.
    for (const Case& c :
         std::vector<Case>{{"0x01 0x02 {S2} {data} #FF", 300, {1, 2, 0x2c, 1, 'D', 0xff}},
                           {"{s2} {P2} {p} {p2} {S} {s1} {P1}", 300, {1, 0x2c, 100, 0, 100, 0, 100, 0x2c, 0x2c, 100}},
                           {"AB ABC 0x1FF 012 A", 3, {'A', 'B', 0xff, 'A'}},
                           {"0X1 0x 0xg1 #1g #", 3, {'0', 'x', 1, '#'}},
                           {"{foo} {data}", 3, {'{', 'f', 'o', 'o', '}', 'D'}},
                           {"A  B ", 3, {'A', 'B'}},
                           {"{data} {data} Z", 3, {'D', 'D', 'Z'}},
                           {"", 3, {}}}) {
        SCOPED_TRACE(c.tokens);
        EXPECT_EQ(packetOf(c.tokens, c.channelCount), c.bytes);
    }
}

TEST(GenericUDPLayout, AnUnknownTokenIsLoggedAsALineOfItsOwn) {
    LogCapture log;
    // Capturing stdout beside the log shows that the message goes to the log alone.
    testing::internal::CaptureStdout();
    GenericUDPLayout::Parse("{foo} {data}", 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The leading colon and the trailing newline are part of the search, so the message must end
    // its line right after the token.
    EXPECT_NE(log.Text().find(": Unknown token -{foo}-\n"), std::string::npos) << log.Text();
}

TEST(GenericUDPOutput, PacketGathersLiteralsAndChannels) {
    GenericUDPOutputData d(destination(R"({"address":"10.0.0.20","port":7000,"startChannel":5,"channelCount":300,
                                          "tokens":"0x01 0x02 {S2} {data} #FF {data}"})"));
    EXPECT_TRUE(d.IsPingable());
    // The buffer is longer than the output's range, which ends at offset 303, so a wrong offset
    // gives other bytes.
    auto data = channelBuffer(400, 1);
    UDPOutputMessages m;
    d.PrepareData(data.data(), m);
    auto p = queued(m, inet_addr("10.0.0.20"));
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].port, 7000);
    // startChannel counts from 1, so channel 5 is offset 4 and the 300 channels end before offset
    // 304. Both {data} tokens must yield this same range.
    Bytes channels(data.begin() + 4, data.begin() + 304);
    Bytes expected{1, 2, 0x2c, 1};
    expected.insert(expected.end(), channels.begin(), channels.end());
    expected.push_back(0xff);
    expected.insert(expected.end(), channels.begin(), channels.end());
    EXPECT_EQ(p[0].bytes, expected);
}

TEST(GenericUDPOutput, BroadcastAddressGoesThroughTheBroadcastKeyUnpinged) {
    GenericUDPOutputData d(destination(R"({"address":"192.168.1.255","port":7000,"startChannel":1,"channelCount":3,
                                          "tokens":"{data}"})"));
    EXPECT_TRUE(d.broadcast);
    EXPECT_FALSE(d.IsPingable());
    auto data = channelBuffer(3, 1);
    UDPOutputMessages m;
    d.PrepareData(data.data(), m);
    EXPECT_EQ(queued(m, UDPOutputMessages::BROADCAST_KEY).size(), 1u);
}

TEST(GenericUDPOutput, UnresolvableAddressWarnsEvenWhenInactive) {
    // Names under .invalid are reserved and never resolve. The output is already inactive in its
    // configuration, so it is the warning that shows the lookup was still tried.
    GenericUDPOutputData d(destination(R"({"address":"no-such-host.invalid","active":0,"channelCount":3,
                                          "startChannel":1,"tokens":"{data}"})"));
    EXPECT_FALSE(d.active);
    auto warnings = WarningHolder::GetWarnings();
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "Could not resolve host name no-such-host.invalid - disabling output"),
              warnings.end());
    auto data = channelBuffer(3, 1);
    UDPOutputMessages m;
    d.PrepareData(data.data(), m);
    EXPECT_TRUE(m.GetMessages(0).empty());
    EXPECT_EQ(d.skippedFrames, 1);
}

TEST(GenericUDPOutput, InitHandsItsDestinationToTheUDPOutput) {
    Json::Value config = destination(R"({"type":"GenericUDP","address":"10.0.0.20","port":7000,"startChannel":1,
                                        "channelCount":3,"tokens":"{data}"})");
    {
        // With no UDPOutput in existence Init still reports success.
        GenericUDPOutput without(0, 3);
        EXPECT_EQ(without.Init(config), 1);
    }
    UDPOutput udp(1, 1);
    // The universe list is empty, so the single destination counted below can only come from the
    // generic output.
    ASSERT_TRUE(udp.Init(destination(R"({"type":"universes","enabled":1,"universes":[]})")));
    GenericUDPOutput generic(0, 3);
    EXPECT_EQ(generic.Init(config), 1);
    ASSERT_EQ(udp.destinations().size(), 1u);
    EXPECT_EQ(udp.destinations()[0]->GetOutputTypeString(), "GenericUDP");
    std::vector<std::pair<int, int>> ranges;
    generic.GetRequiredChannelRanges([&](int first, int last) { ranges.emplace_back(first, last); });
    // Ranges are zero-based with an inclusive end: channel 1 with 3 channels gives 0 to 2.
    EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{0, 2}}));
    udp.Close();
}

// Generic outputs hand over their destinations while the ping thread may be walking the list (run under ASan).
TEST(GenericUDPOutput, DestinationsAddedWhileAPingPassRuns) {
    UDPOutput udp(1, 1);
    ASSERT_TRUE(udp.Init(destination(R"({"type":"universes","enabled":1,"universes":[]})")));
    std::atomic<bool> adding{true};
    std::atomic<int> passes{0};
    std::thread pinger([&] {
        while (adding) {
            udp.PingControllers(false);
            passes++;
        }
    });
    int added = 0;
    // Waiting for three passes as well as 2000 additions keeps the loop going until the thread has
    // really run beside it.
    while (added < 2000 || passes < 3) {
        std::string address = "127.0.0." + std::to_string(1 + added % 40);
        udp.addOutput(new GenericUDPOutputData(destination(R"({"address":")" + address +
                                                           R"(","port":7000,"startChannel":1,"channelCount":3,
                                                              "tokens":"{data}"})")));
        added++;
    }
    // The flag must fall before the join, or the thread would never leave its loop. The list is
    // read and closed only after the join, when no ping pass can be walking it.
    adding = false;
    pinger.join();
    EXPECT_EQ(udp.destinations().size(), (size_t)added);
    udp.Close();
}

} // namespace
