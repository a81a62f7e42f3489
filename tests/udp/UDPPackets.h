/*
 * Helpers shared by the UDP tests: they build destinations and channel data, flatten queued
 * messages into comparable packets and report queued packets as sent.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include "UDPOutputMessages.h"

// One queued packet as it would leave: its destination and its bytes gathered from the scatter list.
struct QueuedPacket {
    std::string to;
    int port;
    std::vector<uint8_t> bytes;
};

inline std::vector<QueuedPacket> queued(UDPOutputMessages& messages, uint32_t key) {
    std::vector<QueuedPacket> out;
    for (const auto& m : messages.GetMessages(key)) {
        // Every message must carry an IPv4 address here; queues for connected sockets, which have
        // no name, cannot be read this way.
        auto* a = static_cast<sockaddr_in*>(m.msg_hdr.msg_name);
        QueuedPacket p{inet_ntoa(a->sin_addr), ntohs(a->sin_port), {}};
        for (size_t i = 0; i < m.msg_hdr.msg_iovlen; i++) {
            auto* b = static_cast<uint8_t*>(m.msg_hdr.msg_iov[i].iov_base);
            p.bytes.insert(p.bytes.end(), b, b + m.msg_hdr.msg_iov[i].iov_len);
        }
        // The length stored with the message must match the sum of its scatter pieces.
        EXPECT_EQ(p.bytes.size(), m.msg_len);
        out.push_back(p);
    }
    return out;
}

// Every queued packet went out: their destinations take their sequence numbers.
inline void sentAll(UDPOutputMessages& messages) {
    for (auto& [key, list] : messages.AllMessages())
        messages.PacketsSent(key, static_cast<int>(list.size()));
}

inline std::vector<uint8_t> channelBuffer(size_t size, uint8_t seed) {
    // The values step by 7 modulo 256 and repeat only after 256 channels, so a payload read from a
    // slightly wrong offset differs.
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; i++)
        data[i] = static_cast<uint8_t>(i * 7 + seed);
    return data;
}

inline Json::Value destination(const std::string& json) {
    Json::Value v;
    Json::Reader().parse(json, v);
    return v;
}
