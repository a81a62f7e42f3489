#pragma once

#include <cstdint>

// Sequence files store every integer little-endian and unaligned; these read and write them byte by byte.

inline uint32_t readLE(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = (v << 8) | p[i];
    return v;
}

inline uint16_t readU16(const uint8_t* p) {
    return (uint16_t)readLE(p, 2);
}
inline uint32_t readU24(const uint8_t* p) {
    return readLE(p, 3);
}
inline uint32_t readU32(const uint8_t* p) {
    return readLE(p, 4);
}
inline uint64_t readU64(const uint8_t* p) {
    return (uint64_t)readU32(p) | ((uint64_t)readU32(p + 4) << 32);
}

inline void writeLE(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; i++) {
        p[i] = (uint8_t)(v & 0xFF);
        v >>= 8;
    }
}

inline void writeU16(uint8_t* p, uint16_t v) {
    writeLE(p, v, 2);
}
inline void writeU24(uint8_t* p, uint32_t v) {
    writeLE(p, v, 3);
}
inline void writeU32(uint8_t* p, uint32_t v) {
    writeLE(p, v, 4);
}
inline void writeU64(uint8_t* p, uint64_t v) {
    writeLE(p, v, 8);
}
