/*
 * The builders return whole datagrams as byte vectors, with header fields either written at fixed
 * offsets or pushed in wire order. Where channels are given, they follow the header. artDmx() and
 * ddp() take the announced length separately, so a caller can announce more than the packet
 * carries.
 */
#pragma once

// Received datagrams built byte by byte for the bridge tests.
#include <cstdint>
#include <vector>

inline void putBE16(std::vector<uint8_t>& p, size_t at, uint32_t v) {
    p[at] = (uint8_t)(v >> 8);
    p[at + 1] = (uint8_t)v;
}

// An E1.31 data packet: the 126-byte header and the channels.
inline std::vector<uint8_t> e131Data(int universe, uint8_t sequence, const std::vector<uint8_t>& channels,
                                     uint8_t startCode = 0) {
    std::vector<uint8_t> p(126, 0);
    // The length follows the real channel count: 110 is the part of the header from offset 16 on,
    // so 510 channels give 620 and the field reads 0x726C.
    putBE16(p, 16, 0x7000 | (uint32_t)(110 + channels.size()));
    p[21] = 4;
    p[111] = sequence;
    putBE16(p, 113, (uint32_t)universe);
    p[125] = startCode;
    p.insert(p.end(), channels.begin(), channels.end());
    return p;
}

inline std::vector<uint8_t> e131Sync() {
    std::vector<uint8_t> p(49, 0);
    p[21] = 8;
    p[43] = 1;
    return p;
}

inline std::vector<uint8_t> artDmx(int universe, uint8_t sequence, uint32_t announced,
                                   const std::vector<uint8_t>& channels) {
    std::vector<uint8_t> p = {'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x50, 0, 14, sequence, 0};
    // The universe goes low byte first, the length after it high byte first.
    p.push_back((uint8_t)(universe & 0xFF));
    p.push_back((uint8_t)(universe >> 8));
    p.push_back((uint8_t)(announced >> 8));
    p.push_back((uint8_t)announced);
    p.insert(p.end(), channels.begin(), channels.end());
    return p;
}

inline std::vector<uint8_t> ddp(uint8_t flags, uint8_t sequence, uint32_t offset, uint32_t announced,
                                const std::vector<uint8_t>& channels, uint8_t id = 1) {
    std::vector<uint8_t> p = {flags, sequence, 0x01, id};
    for (int s = 24; s >= 0; s -= 8)
        p.push_back((uint8_t)(offset >> s));
    p.push_back((uint8_t)(announced >> 8));
    p.push_back((uint8_t)announced);
    // Flag 0x10 puts four zero bytes between header and channels.
    if (flags & 0x10)
        p.insert(p.end(), 4, 0);
    p.insert(p.end(), channels.begin(), channels.end());
    return p;
}
