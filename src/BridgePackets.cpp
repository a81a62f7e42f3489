/*
 * Decodes three lighting-data datagram formats into small result structs, copying no channel
 * bytes. Each parser starts from a struct that means failure, fills in fields as its checks pass
 * and returns early otherwise, so a rejected packet can still carry the fields read so far. The
 * parsers share no state, and data stays usable only as long as the caller's buffer.
 */
#include "BridgePackets.h"

#include <algorithm>

namespace {

constexpr size_t E131_VECTOR = 21;
constexpr size_t E131_EXTENDED_VECTOR = 43;
constexpr size_t E131_HEADER = 126;
constexpr uint8_t E131_VECTOR_DATA = 4;
constexpr uint8_t E131_VECTOR_EXTENDED = 8;
constexpr uint8_t E131_EXTENDED_SYNC = 1;

constexpr size_t ARTDMX_HEADER = 18;

constexpr size_t DDP_HEADER = 10;
constexpr size_t DDP_TIMECODE_HEADER = 14;
constexpr uint8_t DDP_FLAG_PUSH = 0x01;
constexpr uint8_t DDP_FLAG_TIMECODE = 0x10;

uint32_t be16(const uint8_t* p) {
    return (uint32_t)(p[0] << 8 | p[1]);
}

uint32_t be32(const uint8_t* p) {
    // The casts come before the shifts because a top byte of 0x80 or more would not fit a signed
    // int.
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

} // namespace

E131Packet ParseE131Packet(const uint8_t* d, size_t length) {
    E131Packet p;
    if (length <= E131_VECTOR)
        return p;
    p.vector = d[E131_VECTOR];
    p.announced = be16(d + 16) & 0x0FFF;
    if (p.vector == E131_VECTOR_DATA) {
        if (length < E131_HEADER)
            return p;
        p.subVector = d[E131_HEADER - 1];
        // A non-zero start code leaves kind at ERROR, with subVector telling the caller why.
        if (p.subVector != 0)
            return p;
        p.kind = E131Packet::DATA;
        p.universe = (int)be16(d + 113);
        p.sequence = d[111];
        p.data = d + E131_HEADER;
        // Counts received bytes, whatever was announced: 638 bytes give 512 channels, exactly 126
        // give 0.
        p.length = (uint32_t)(length - E131_HEADER);
    } else if (p.vector == E131_VECTOR_EXTENDED && length > E131_EXTENDED_VECTOR) {
        p.subVector = d[E131_EXTENDED_VECTOR];
        if (p.subVector == E131_EXTENDED_SYNC)
            p.kind = E131Packet::SYNC;
    }
    return p;
}

ArtDmxPacket ParseArtDmxPacket(const uint8_t* d, size_t length) {
    ArtDmxPacket p;
    if (length < ARTDMX_HEADER || d[8] != 0x00 || d[9] != 0x50)
        return p;
    p.valid = true;
    // Low byte first, unlike the length: 0x34, 0x12 gives 0x1234.
    p.universe = (d[15] & 0x7F) << 8 | d[14];
    p.sequence = d[12];
    p.announced = be16(d + 16) & 0x7FFF;
    p.ignoredBytes = ((d[16] & 0x0Fu) << 8) + d[17];
    p.data = d + ARTDMX_HEADER;
    p.length = std::min<uint32_t>(p.announced, (uint32_t)(length - ARTDMX_HEADER));
    return p;
}

DDPPacket ParseDDPPacket(const uint8_t* d, size_t length, uint32_t channelLimit) {
    DDPPacket p;
    if (length < DDP_HEADER)
        return p;
    p.flags = d[0];
    p.id = d[3];
    if (p.id != 1) {
        p.kind = DDPPacket::OTHER_ID;
        return p;
    }
    size_t header = (p.flags & DDP_FLAG_TIMECODE) ? DDP_TIMECODE_HEADER : DDP_HEADER;
    p.offset = be32(d + 4);
    // Both checks keep the unsigned subtractions below from wrapping.
    if (length < header || p.offset >= channelLimit)
        return p;
    p.kind = DDPPacket::DATA;
    p.sequence = d[1] & 0x0F;
    p.push = (p.flags & DDP_FLAG_PUSH) != 0;
    p.data = d + header;
    p.length = std::min<uint32_t>({be16(d + 8), (uint32_t)(length - header), channelLimit - p.offset});
    return p;
}
