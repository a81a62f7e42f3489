#include "ByteTransforms.h"

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace {

void mapBytesScalar(unsigned char* data, size_t n, const unsigned char* table) {
    for (size_t i = 0; i < n; i++)
        data[i] = table[data[i]];
}

void reorderScalar(unsigned char* px, size_t pixels, const int from[3]) {
    const int a = from[0], b = from[1], c = from[2];
    for (size_t i = 0; i < pixels; i++, px += 3) {
        unsigned char old[3] = {px[0], px[1], px[2]};
        px[0] = old[a];
        px[1] = old[b];
        px[2] = old[c];
    }
}

// A 16-byte shuffle moves five whole pixels (15 bytes) and leaves the 16th byte as it was; the next step starts
// on that byte. A step needs 16 bytes inside the block, so the last pixel or two go through the scalar loop.
constexpr size_t PIXELS_PER_STEP = 5;

void reorderPattern(unsigned char* pattern, const int from[3]) {
    for (int p = 0; p < 5; p++)
        for (int c = 0; c < 3; c++)
            pattern[3 * p + c] = static_cast<unsigned char>(3 * p + from[c]);
    pattern[15] = 15;
}

#if defined(__x86_64__)

#define QLX_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// Four 64-byte quarters of the table: two two-table permutes cover the low and high halves, bit 7 picks one.
QLX_VBMI inline void mapVbmi(unsigned char* at, __mmask64 lanes, const __m512i t[4]) {
    __m512i x = _mm512_maskz_loadu_epi8(lanes, at);
    __m512i low = _mm512_permutex2var_epi8(t[0], x, t[1]);
    __m512i high = _mm512_permutex2var_epi8(t[2], x, t[3]);
    _mm512_mask_storeu_epi8(at, lanes, _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high));
}

QLX_VBMI void mapBytesVbmi(unsigned char* data, size_t n, const unsigned char* table) {
    const __m512i t[4] = {_mm512_loadu_si512(table), _mm512_loadu_si512(table + 64), _mm512_loadu_si512(table + 128),
                          _mm512_loadu_si512(table + 192)};
    size_t i = 0;
    for (; i + 64 <= n; i += 64)
        mapVbmi(data + i, ~__mmask64(0), t);
    if (i < n)
        mapVbmi(data + i, (__mmask64(1) << (n - i)) - 1, t);
}

__attribute__((target("ssse3"))) size_t reorderSsse3(unsigned char* data, size_t pixels, const int from[3]) {
    alignas(16) unsigned char pattern[16];
    reorderPattern(pattern, from);
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern));
    size_t i = 0;
    for (; i + PIXELS_PER_STEP + 1 <= pixels; i += PIXELS_PER_STEP) {
        auto* p = reinterpret_cast<__m128i*>(data + 3 * i);
        _mm_storeu_si128(p, _mm_shuffle_epi8(_mm_loadu_si128(p), shuffle));
    }
    return i;
}

bool hasVbmi() {
    static const bool has = __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw");
    return has;
}

bool hasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

#elif defined(__aarch64__)

// Four 64-byte table lookups; each later one fills only the lanes whose index falls in its quarter.
void mapBytesNeon(unsigned char* data, size_t n, const unsigned char* table) {
    const uint8x16x4_t t0 = vld1q_u8_x4(table);
    const uint8x16x4_t t1 = vld1q_u8_x4(table + 64);
    const uint8x16x4_t t2 = vld1q_u8_x4(table + 128);
    const uint8x16x4_t t3 = vld1q_u8_x4(table + 192);
    const uint8x16_t quarter = vdupq_n_u8(64);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        uint8x16_t x = vld1q_u8(data + i);
        uint8x16_t r = vqtbl4q_u8(t0, x);
        x = vsubq_u8(x, quarter);
        r = vqtbx4q_u8(r, t1, x);
        x = vsubq_u8(x, quarter);
        r = vqtbx4q_u8(r, t2, x);
        x = vsubq_u8(x, quarter);
        r = vqtbx4q_u8(r, t3, x);
        vst1q_u8(data + i, r);
    }
    mapBytesScalar(data + i, n - i, table);
}

size_t reorderNeon(unsigned char* data, size_t pixels, const int from[3]) {
    unsigned char pattern[16];
    reorderPattern(pattern, from);
    const uint8x16_t shuffle = vld1q_u8(pattern);
    size_t i = 0;
    for (; i + PIXELS_PER_STEP + 1 <= pixels; i += PIXELS_PER_STEP) {
        unsigned char* p = data + 3 * i;
        vst1q_u8(p, vqtbl1q_u8(vld1q_u8(p), shuffle));
    }
    return i;
}

#endif

} // namespace

void MapBytes(unsigned char* data, size_t n, const unsigned char* table) {
#if defined(__x86_64__)
    if (hasVbmi())
        return mapBytesVbmi(data, n, table);
#elif defined(__aarch64__)
    return mapBytesNeon(data, n, table);
#endif
    mapBytesScalar(data, n, table);
}

void ReorderPixels(unsigned char* data, size_t pixels, const int from[3]) {
    size_t done = 0;
#if defined(__x86_64__)
    if (hasSsse3())
        done = reorderSsse3(data, pixels, from);
#elif defined(__aarch64__)
    done = reorderNeon(data, pixels, from);
#endif
    reorderScalar(data + 3 * done, pixels - done, from);
}
