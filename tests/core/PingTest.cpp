/*
 * Checks which received packets PingReplyMatches accepts as the answer to an echo request, using
 * packets built byte by byte. Raw packets start with an IP header that has to be stepped over,
 * while datagram ones start at the ICMP message.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Ping.h"

namespace {

const uint8_t ID[2] = {0x34, 0x12};
const uint8_t SEQ[2] = {0x02, 0x03};

// An ICMP echo message has its type in byte 0 (0 reply, 8 request), the identifier in bytes 4 and
// 5 and the sequence in 6 and 7. The checksum stays zero, so matching must not depend on it.
std::vector<uint8_t> icmp(uint8_t type, uint8_t id0, uint8_t id1, uint8_t seq0, uint8_t seq1) {
    std::vector<uint8_t> m(64, 0);
    m[0] = type;
    m[4] = id0;
    m[5] = id1;
    m[6] = seq0;
    m[7] = seq1;
    return m;
}

std::vector<uint8_t> withIpHeader(const std::vector<uint8_t>& message, size_t headerLength = 20) {
    std::vector<uint8_t> packet(headerLength, 0);
    // The high half is IP version 4, the low half the header length in 4-byte words: 20 bytes give
    // 0x45, 60 give 0x4F.
    packet[0] = (uint8_t)(0x40 | (headerLength / 4));
    packet.insert(packet.end(), message.begin(), message.end());
    return packet;
}

std::vector<uint8_t> truncated(std::vector<uint8_t> packet, size_t length) {
    packet.resize(length);
    return packet;
}

} // namespace

// On a datagram socket the kernel sets the identifier itself, so only the sequence can tell
// replies apart there. The raw packet of 27 bytes is 20 of IP header plus 7, one short of an ICMP
// header.
TEST(Ping, ReplyMatching) {
    struct Case {
        const char* what;
        std::vector<uint8_t> packet;
        bool raw;
        bool matches;
    } cases[] = {
        {"raw reply", withIpHeader(icmp(0, 0x34, 0x12, 2, 3)), true, true},
        {"raw reply after IP options", withIpHeader(icmp(0, 0x34, 0x12, 2, 3), 24), true, true},
        {"raw echo request", withIpHeader(icmp(8, 0x34, 0x12, 2, 3)), true, false},
        {"raw reply to another process", withIpHeader(icmp(0, 0x35, 0x12, 2, 3)), true, false},
        {"raw reply for another address", withIpHeader(icmp(0, 0x34, 0x12, 2, 4)), true, false},
        {"raw too short", truncated(withIpHeader(icmp(0, 0x34, 0x12, 2, 3)), 27), true, false},
        {"raw reply after longest IP header", withIpHeader(icmp(0, 0x34, 0x12, 2, 3), 60), true, true},
        {"datagram reply, kernel's identifier", icmp(0, 0x99, 0x99, 2, 3), false, true},
        {"datagram reply for another address", icmp(0, 0x34, 0x12, 3, 2), false, false},
        {"datagram echo request", icmp(8, 0x34, 0x12, 2, 3), false, false},
        {"datagram too short", std::vector<uint8_t>{0, 0, 0, 0, 0x34, 0x12, 2}, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PingReplyMatches(c.packet.data(), c.packet.size(), ID, SEQ, c.raw), c.matches) << c.what;

    // An IP header length field that points past the received bytes.
    std::vector<uint8_t> longHeader = truncated(withIpHeader(icmp(0, 0x34, 0x12, 2, 3)), 64);
    // 0x4F claims 60 header bytes, which leaves 4 of the 64 for an ICMP header of 8.
    longHeader[0] = 0x4F;
    EXPECT_FALSE(PingReplyMatches(longHeader.data(), longHeader.size(), ID, SEQ, true));
}
