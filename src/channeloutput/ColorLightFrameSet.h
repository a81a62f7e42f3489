#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cstdint>
#include <vector>

// The raw Ethernet frames of one refresh of a ColorLight 5A-75 receiver card: two fixed frames, then every card
// row cut into chunks of at most 497 pixels. Headers are built once; the row payloads point into the caller's
// row buffer, so a refresh is one sendmmsg over messages().
class ColorLightFrameSet {
public:
    static constexpr int ETHERNET_HEADER = 14;
    static constexpr int ROW_HEADER = 21;
    static constexpr int CHUNK_PIXELS = 497;
    static constexpr int CHUNK_BYTES = CHUNK_PIXELS * 3;

    // rows card rows of rowSize bytes each, row R at rowData + R × rowSize.
    void Build(int rows, int rowSize, unsigned char* rowData);
    // What Build allocates for that many rows, and the row buffer beside it; UINT64_MAX past 64 bits.
    static uint64_t BufferBytes(int64_t rows, int64_t rowSize);

    std::vector<mmsghdr>& messages() { return msgs; }
    size_t size() const { return msgs.size(); }
    // The bytes of message i as they go on the wire.
    std::vector<uint8_t> FrameBytes(size_t i) const;

private:
    void AddMessage(const uint8_t* header, size_t headerLength, const void* payload, size_t payloadLength);

    std::vector<uint8_t> headers;
    std::array<uint8_t, 98> firstPayload{};
    std::array<uint8_t, 63> secondPayload{0xFF, 0xFF, 0xFF};
    std::vector<iovec> iovecs;
    std::vector<mmsghdr> msgs;
};
