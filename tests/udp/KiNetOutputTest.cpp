/*
 * Checks the KiNet packets of both versions byte by byte, along with the clamping of counts and
 * the skipping of unchanged ports. Each test builds a KiNetOutputData from JSON, has PrepareData
 * queue a frame and reads the packets back by the destination's address. Between frames the queue
 * must be cleared, or old packets would be counted again. Where sequence numbers matter the frame
 * must also be reported as sent, because the numbers advance on that report and not on preparing.
 */
#include <gtest/gtest.h>

#include "UDPPackets.h"

#include "KiNetOutput.h"

namespace {

// Copies the first size bytes without a length check, so callers assert the packet's size first.
std::vector<uint8_t> header(const QueuedPacket& p, size_t size) {
    return {p.bytes.begin(), p.bytes.begin() + size};
}

TEST(KiNetOutput, VersionOnePacketAndItsSequenceStaysZero) {
    KiNetOutputData d(destination(R"({"type":6,"address":"10.0.0.7","id":1,"startChannel":3,"channelCount":150})"));
    auto data = channelBuffer(200, 4);
    UDPOutputMessages m;
    for (int frame = 0; frame < 3; frame++) {
        m.clearMessages();
        d.PrepareData(data.data(), m);
        auto p = queued(m, inet_addr("10.0.0.7"));
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].port, 6038);
        // 21 header bytes and 150 channels.
        ASSERT_EQ(p[0].bytes.size(), 171u);
        EXPECT_EQ(header(p[0], 21), (std::vector<uint8_t>{0x04, 0x01, 0xdc, 0x4a, 0x01, 0x00, 0x01, 0x01, 0,    0, 0,
                                                          0,    0x01, 0,    0,    0,    0xff, 0xff, 0xff, 0xff, 0}));
        // startChannel 3 is offset 2, so the payload covers offsets 2 to 151.
        EXPECT_EQ(std::vector<uint8_t>(p[0].bytes.begin() + 21, p[0].bytes.end()),
                  std::vector<uint8_t>(data.begin() + 2, data.begin() + 152));
    }
}

TEST(KiNetOutput, VersionTwoPortsAndSequenceCarry) {
    KiNetOutputData d(destination(
        R"({"type":7,"address":"10.0.0.7","id":255,"universeCount":2,"startChannel":1,"channelCount":100})"));
    auto data = channelBuffer(200, 0);
    UDPOutputMessages m;
    // The first packet sent carries number 1, so after 256 frames the number is 256. It is stored
    // low byte first from byte 8, giving 0, 1, 0, 0 and thus a carry into the second byte. Each
    // port counts for itself, so both packets show 256.
    for (int frame = 1; frame <= 256; frame++) {
        m.clearMessages();
        d.PrepareData(data.data(), m);
        // Without this report every frame would be prepared with the same number. The packets stay
        // queued, which lets the last frame be examined after the loop.
        sentAll(m);
    }
    auto p = queued(m, inet_addr("10.0.0.7"));
    ASSERT_EQ(p.size(), 2u);
    for (int i = 0; i < 2; i++) {
        // 24 header bytes and the port's 100 channels. With id 255 the two ports are numbered 255
        // and 0.
        ASSERT_EQ(p[i].bytes.size(), 124u);
        // Port numbers wrap at 256; the length field says 512 whatever the port carries.
        EXPECT_EQ(header(p[i], 24), (std::vector<uint8_t>{0x04,
                                                          0x01,
                                                          0xdc,
                                                          0x4a,
                                                          0x01,
                                                          0x00,
                                                          0x08,
                                                          0x01,
                                                          0,
                                                          1,
                                                          0,
                                                          0,
                                                          0xff,
                                                          0xff,
                                                          0xff,
                                                          0xff,
                                                          static_cast<uint8_t>((255 + i) % 256),
                                                          0,
                                                          0,
                                                          0,
                                                          0,
                                                          0x02,
                                                          0,
                                                          0}));
        // Ports take consecutive blocks of channels: the second starts at offset 100.
        EXPECT_EQ(p[i].bytes[24], data[100 * i]);
    }
    uint8_t h[KINET_V2_HEADER_LEN];
    KiNetFillV2Header(h, 0);
    // Setting the low three bytes to ff reaches the carry into the top byte directly, which would
    // otherwise take over 16 million frames: 0x00ffffff becomes 0x01000000, stored as 0, 0, 0, 1.
    memset(h + 8, 0xff, 3);
    KiNetNextSequence(h);
    EXPECT_EQ(std::vector<uint8_t>(h + 8, h + 12), (std::vector<uint8_t>{0, 0, 0, 1}));
}

TEST(KiNetOutput, CountsAreClamped) {
    struct Case {
        const char* json;
        int ports;
        int channels;
        int last;
    };
    // Ports are held to 1 to 255 and default to 1 when universeCount is absent; channels per port
    // stop at 512. The reported end is ports times channels, so 300 and 600 give 255 * 512 =
    // 130560.
    for (const Case& c :
         {Case{R"({"universeCount":300,"channelCount":600})", 255, 512, 255 * 512},
          Case{R"({"universeCount":0,"channelCount":10})", 1, 10, 10}, Case{R"({"channelCount":512})", 1, 512, 512}}) {
        SCOPED_TRACE(c.json);
        Json::Value config = destination(c.json);
        config["type"] = 7;
        config["address"] = "10.0.0.7";
        config["startChannel"] = 1;
        KiNetOutputData d(config);
        EXPECT_EQ(d.portCount, c.ports);
        EXPECT_EQ(d.channelCount, c.channels);
        // Starting from -1 shows that both values are really written.
        int first = -1, last = -1;
        d.GetRequiredChannelRange(first, last);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(last, c.last);
    }
}

TEST(KiNetOutput, DeDuplicatedPortsAreSkipped) {
    KiNetOutputData d(destination(R"({"type":7,"address":"10.0.0.7","universeCount":2,"startChannel":1,
                                     "channelCount":4,"deDuplicate":1})"));
    auto data = channelBuffer(8, 0);
    UDPOutputMessages m;
    d.PrepareData(data.data(), m);
    sentAll(m);
    m.clearMessages();
    // With four channels to a port, offset 5 belongs to the second port; the first is unchanged
    // and must be left out.
    data[5]++;
    d.PrepareData(data.data(), m);
    auto p = queued(m, inet_addr("10.0.0.7"));
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].bytes[16], 1);
    EXPECT_EQ(p[0].bytes[8], 2); // the second packet of that port
    // The counter rises for the port left out even though the other port was sent in the same
    // frame.
    EXPECT_EQ(d.skippedFrames, 1);
}

} // namespace
