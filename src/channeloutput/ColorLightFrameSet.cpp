/*
 * Lays out the frames of a refresh once, as messages of two pieces each: a header from the headers
 * buffer and a payload that stays where it is. The messages hold plain pointers into headers,
 * iovecs, the two fixed payload arrays and the caller's rows. The caller's buffer must therefore
 * outlive them, and the object must not be copied or moved after Build, since the fixed payloads
 * lie inside it.
 */
#include "channeloutput/ColorLightFrameSet.h"

#include <algorithm>
#include <cstring>

#include "channeloutput/BufferBudget.h"

namespace {

constexpr uint8_t DESTINATION[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
constexpr uint8_t SOURCE[6] = {0x22, 0x22, 0x33, 0x44, 0x55, 0x66};

void putAddresses(uint8_t* header) {
    memcpy(header, DESTINATION, 6);
    memcpy(header + 6, SOURCE, 6);
}

} // namespace

uint64_t ColorLightFrameSet::BufferBytes(int64_t rows, int64_t rowSize) {
    // Rounds up: with 1491 bytes to a chunk, a row of 1491 bytes needs 1 chunk and one of 1500
    // needs 2.
    int64_t chunksPerRow = (rowSize - 1) / CHUNK_BYTES + 1;
    // Keeps the budget's fixed sizes from falling below the real structures on this platform.
    static_assert(sizeof(iovec) <= BUDGET_IOVEC_BYTES && sizeof(mmsghdr) <= BUDGET_MMSGHDR_BYTES);
    constexpr int64_t perMessage = ROW_HEADER + 2 * BUDGET_IOVEC_BYTES + BUDGET_MMSGHDR_BYTES;
    uint64_t messages = ::BufferBytes({rows, chunksPerRow, perMessage});
    uint64_t data = ::BufferBytes({rows, rowSize});
    // Stops at the maximum instead of wrapping round to a small sum that would pass a budget
    // check.
    return messages > UINT64_MAX - data ? UINT64_MAX : messages + data;
}

void ColorLightFrameSet::Build(int rows, int rowSize, unsigned char* rowData) {
    int chunksPerRow = (rowSize - 1) / CHUNK_BYTES + 1;
    size_t count = (size_t)rows * chunksPerRow + 2;
    // Both buffers get their full size before the first message, because growing them later would
    // move what the messages point to.
    headers.assign(count * ROW_HEADER, 0);
    iovecs.assign(count * 2, iovec{});
    msgs.clear();
    msgs.reserve(count);

    uint8_t* first = headers.data();
    putAddresses(first);
    first[12] = 0x01;
    first[13] = 0x01;
    AddMessage(first, ETHERNET_HEADER, firstPayload.data(), firstPayload.size());
    uint8_t* second = first + ROW_HEADER;
    putAddresses(second);
    second[12] = 0x0A;
    second[13] = 0xFF;
    AddMessage(second, ETHERNET_HEADER, secondPayload.data(), secondPayload.size());

    for (int row = 0; row < rows; row++) {
        for (int offset = 0; offset < rowSize; offset += CHUNK_BYTES) {
            int length = std::min(CHUNK_BYTES, rowSize - offset);
            int pixel = offset / 3, pixels = length / 3;
            // The number of messages so far is the index of the next one, so its header slot and
            // its iovec pair match.
            uint8_t* h = headers.data() + msgs.size() * ROW_HEADER;
            putAddresses(h);
            h[12] = 0x55;
            // Numbers go high byte first: row 300 is 1, 44. For a row of 500 pixels, the second
            // chunk starts at pixel 497 (1, 241) and holds 3 pixels.
            h[13] = row >> 8;
            h[14] = row & 0xFF;
            h[15] = pixel >> 8;
            h[16] = pixel & 0xFF;
            h[17] = pixels >> 8;
            h[18] = pixels & 0xFF;
            h[19] = 0x08;
            h[20] = 0x80;
            AddMessage(h, ROW_HEADER, rowData + (size_t)row * rowSize + offset, length);
        }
    }
}

void ColorLightFrameSet::AddMessage(const uint8_t* header, size_t headerLength, const void* payload,
                                    size_t payloadLength) {
    iovec* v = &iovecs[msgs.size() * 2];
    // An iovec has no const form; sending just reads through these pointers.
    v[0] = {const_cast<uint8_t*>(header), headerLength};
    v[1] = {const_cast<void*>(payload), payloadLength};
    mmsghdr m{};
    m.msg_hdr.msg_iov = v;
    m.msg_hdr.msg_iovlen = 2;
    msgs.push_back(m);
}

std::vector<uint8_t> ColorLightFrameSet::FrameBytes(size_t i) const {
    std::vector<uint8_t> bytes;
    // An index past the last message throws std::out_of_range.
    const msghdr& m = msgs.at(i).msg_hdr;
    for (size_t k = 0; k < m.msg_iovlen; k++) {
        const auto* p = static_cast<const uint8_t*>(m.msg_iov[k].iov_base);
        bytes.insert(bytes.end(), p, p + m.msg_iov[k].iov_len);
    }
    return bytes;
}
