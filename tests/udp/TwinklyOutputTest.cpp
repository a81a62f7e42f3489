/*
 * Checks how channel data is split into Twinkly fragments, each with a 12-byte header, and how the
 * login token and login body are formed. The first test goes through PrepareData and the packet
 * queue; the second calls the header helpers directly on a local buffer.
 */
#include <gtest/gtest.h>

#include "UDPPackets.h"

#include "TwinklyOutput.h"

namespace {

TEST(TwinklyOutput, FragmentsHeadersAndReportedRange) {
    TwinklyOutputData d(destination(R"({"type":8,"address":"10.0.0.8","startChannel":1,"channelCount":2000})"));
    // A fragment carries up to 900 channels, so 2000 split into 900, 900 and 200. With the header
    // the packets are 912, 912 and 212 bytes long, and byte 11 numbers them from 0.
    EXPECT_EQ(d.packetCount, 3);
    int first = -1, last = -1;
    d.GetRequiredChannelRange(first, last);
    // The count times the fragments, as controllers have always reported it.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 6000);
    auto data = channelBuffer(2000, 2);
    UDPOutputMessages m;
    d.PrepareData(data.data(), m);
    auto p = queued(m, inet_addr("10.0.0.8"));
    ASSERT_EQ(p.size(), 3u);
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(p[k].port, 7777);
        ASSERT_EQ(p[k].bytes.size(), k < 2 ? 912u : 212u);
        EXPECT_EQ(std::vector<uint8_t>(p[k].bytes.begin(), p[k].bytes.begin() + 12),
                  (std::vector<uint8_t>{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(k)}));
        EXPECT_EQ(p[k].bytes[12], data[900 * k]);
    }
}

TEST(TwinklyOutput, TokenBytesAndLoginBody) {
    uint8_t h[TWINKLY_HEADER_LEN];
    TwinklyFillHeader(h, 2);
    const uint8_t token[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    TwinklySetToken(h, token, 3);
    EXPECT_EQ(std::vector<uint8_t>(h, h + 12), (std::vector<uint8_t>{3, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 2}));
    // The token field is header bytes 1 to 8: a shorter token leaves the rest as it was, a longer
    // one is cut after eight bytes, and the fragment number in byte 11 is untouched.
    TwinklySetToken(h, token + 1, 10);
    EXPECT_EQ(std::vector<uint8_t>(h, h + 12), (std::vector<uint8_t>{3, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 2}));
    std::string body = TwinklyLoginBody();
    EXPECT_EQ(body.size(), 61u);
    EXPECT_EQ(body.substr(0, 15), "{\"challenge\": \"");
}

} // namespace
