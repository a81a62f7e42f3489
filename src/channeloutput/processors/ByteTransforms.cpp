#include "ByteTransforms.h"

#include <cstdint>

#if defined(__x86_64__)
#if !defined(__clang__)
// GCC 12 takes the deliberately undefined start values inside the AVX-512 intrinsics for uninitialised reads.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#elif defined(__ARM_NEON)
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

#if defined(__x86_64__) || defined(__ARM_NEON)
// A 16-byte shuffle moves five whole pixels (15 bytes) and leaves the 16th byte as it was; the next step starts
// on that byte. A step needs 16 bytes inside the block, so the last pixel or two go through the scalar loop. Each
// step's bytes are loaded before the previous step's store, which they overlap by one byte: a load behind an
// overlapping store would wait for it.
constexpr size_t PIXELS_PER_STEP = 5;

void reorderPattern(unsigned char* pattern, const int from[3]) {
    for (int p = 0; p < 5; p++)
        for (int c = 0; c < 3; c++)
            pattern[3 * p + c] = static_cast<unsigned char>(3 * p + from[c]);
    pattern[15] = 15;
}
#endif

#if defined(__x86_64__)

#define QLX_VBMI __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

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

#define QLX_AVX512BW __attribute__((target("avx512f,avx512bw")))

// Without byte permutes the table is 128 words: two two-register word permutes cover its halves, bit 7 of the byte
// picks one, and the byte's lowest bit picks the word's low or high byte. Even and odd bytes go separately.
QLX_AVX512BW inline __m512i mapWords(__m512i x, const __m512i t[4]) {
    __m512i entry = _mm512_srli_epi16(x, 1);
    __mmask32 upper = _mm512_test_epi16_mask(x, _mm512_set1_epi16(0x80));
    __m512i word = _mm512_mask_blend_epi16(upper, _mm512_permutex2var_epi16(t[0], entry, t[1]),
                                           _mm512_permutex2var_epi16(t[2], entry, t[3]));
    __m512i odd = _mm512_slli_epi16(_mm512_and_si512(x, _mm512_set1_epi16(1)), 3);
    return _mm512_and_si512(_mm512_srlv_epi16(word, odd), _mm512_set1_epi16(0x00FF));
}

QLX_AVX512BW inline void mapAvx512bw(unsigned char* at, __mmask64 lanes, const __m512i t[4]) {
    __m512i x = _mm512_maskz_loadu_epi8(lanes, at);
    __m512i even = mapWords(_mm512_and_si512(x, _mm512_set1_epi16(0x00FF)), t);
    __m512i odd = mapWords(_mm512_srli_epi16(x, 8), t);
    _mm512_mask_storeu_epi8(at, lanes, _mm512_or_si512(even, _mm512_slli_epi16(odd, 8)));
}

QLX_AVX512BW void mapBytesAvx512bw(unsigned char* data, size_t n, const unsigned char* table) {
    const __m512i t[4] = {_mm512_loadu_si512(table), _mm512_loadu_si512(table + 64), _mm512_loadu_si512(table + 128),
                          _mm512_loadu_si512(table + 192)};
    size_t i = 0;
    for (; i + 64 <= n; i += 64)
        mapAvx512bw(data + i, ~__mmask64(0), t);
    if (i < n)
        mapAvx512bw(data + i, (__mmask64(1) << (n - i)) - 1, t);
}

__attribute__((target("ssse3"))) size_t reorderSsse3(unsigned char* data, size_t pixels, const int from[3]) {
    alignas(16) unsigned char pattern[16];
    reorderPattern(pattern, from);
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern));
    if (pixels < PIXELS_PER_STEP + 1)
        return 0;
    size_t i = 0;
    __m128i current = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    for (; i + 2 * PIXELS_PER_STEP + 1 <= pixels; i += PIXELS_PER_STEP) {
        __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 3 * (i + PIXELS_PER_STEP)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(data + 3 * i), _mm_shuffle_epi8(current, shuffle));
        current = next;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data + 3 * i), _mm_shuffle_epi8(current, shuffle));
    return i + PIXELS_PER_STEP;
}

// The common white of sixteen pixels, to the bit as the scalar steps in single precision give it. With k = 255 / max,
// halving the sum of the scaled max and min, taking off 127.5 and doubling lose nothing: t = (max * k + min * k) -
// 255 exactly. t / k lies within far less than 1 of min (t is min * k but for rounding, and k >= 1), so the truncated
// white is min where t / k rounds to at least min and min - 1 (0 at the least) where it does not: one compare in
// place of the truncation and the clamps. Each step is rounded on its own (the explicit rounding forms are never fused
// into multiply-adds). A black pixel divides by 0, and its NaN compares false: white 0.
QLX_VBMI inline __m128i commonWhiteVbmi(__m128i high8, __m128i low8) {
    constexpr int nearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
    const __m512 full = _mm512_set1_ps(255.0f);
    __m512 high = _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(high8));
    __m512 low = _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(low8));
    __m512 k = _mm512_div_round_ps(full, high, nearest);
    __m512 sum =
        _mm512_add_round_ps(_mm512_mul_round_ps(high, k, nearest), _mm512_mul_round_ps(low, k, nearest), nearest);
    __m512 t = _mm512_sub_round_ps(sum, full, nearest);
    __mmask16 below = _mm512_cmp_ps_mask(_mm512_div_round_ps(t, k, nearest), low, _CMP_LT_OQ);
    return _mm_mask_subs_epu8(low8, below, low8, _mm_set1_epi8(1));
}

// Sixteen pixels at once: 48 bytes split into red, green and blue, the white worked out per pixel, taken off each
// colour in one step over the three planes (the fourth becomes the white), and 64 bytes interleaved back.
QLX_VBMI void expandBlockVbmi(unsigned char* data, size_t first, WhiteSource source, const __m512i& split,
                              const __m512i& join) {
    __m512i in = _mm512_maskz_loadu_epi8(0x0000FFFFFFFFFFFFull, data + 3 * first);
    __m512i planes = _mm512_permutexvar_epi8(split, in);
    __m128i r = _mm512_castsi512_si128(planes);
    __m128i g = _mm512_extracti32x4_epi32(planes, 1);
    __m128i b = _mm512_extracti32x4_epi32(planes, 2);
    __m128i w = _mm_setzero_si128();
    if (source == WhiteSource::grey) {
        w = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(r, g), _mm_cmpeq_epi8(g, b)), r);
    } else if (source == WhiteSource::common) {
        w = commonWhiteVbmi(_mm_max_epu8(r, _mm_max_epu8(g, b)), _mm_min_epu8(r, _mm_min_epu8(g, b)));
    }
    __m512i white = _mm512_broadcast_i32x4(w);
    __m512i out = _mm512_mask_sub_epi8(white, 0x0000FFFFFFFFFFFFull, planes, white);
    _mm512_storeu_si512(data + 4 * first, _mm512_permutexvar_epi8(join, out));
}

QLX_VBMI size_t expandVbmi(unsigned char* data, size_t pixels, WhiteSource source, bool whiteFirst) {
    alignas(64) unsigned char split[64] = {};
    alignas(64) unsigned char join[64];
    for (int j = 0; j < 16; j++) {
        for (int c = 0; c < 3; c++)
            split[16 * c + j] = static_cast<unsigned char>(3 * j + c);
        for (int c = 0; c < 4; c++) // plane 3 is white
            join[4 * j + c] = static_cast<unsigned char>(16 * (whiteFirst ? (c + 3) % 4 : c) + j);
    }
    const __m512i splitIndex = _mm512_load_si512(split);
    const __m512i joinIndex = _mm512_load_si512(join);
    // Whole blocks from the end backwards; the first pixels % 16 pixels stay for the scalar loop.
    size_t rest = pixels % 16;
    for (size_t k = pixels / 16; k-- > 0;)
        expandBlockVbmi(data, rest + 16 * k, source, splitIndex, joinIndex);
    return rest;
}

#define QLX_AVX2 __attribute__((target("avx2")))

// The common white of eight pixels (the low eight bytes of high8 and low8), with the same single-precision steps and
// the same compare as the wider path; the compare's all-ones lanes, packed to bytes of -1, take 1 off the min (never
// below 0). Without the FMA target the compiler cannot fuse a multiply into the following add.
QLX_AVX2 inline __m128i commonWhiteAvx2(__m128i high8, __m128i low8) {
    const __m256 full = _mm256_set1_ps(255.0f);
    __m256 high = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(high8));
    __m256 low = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(low8));
    __m256 k = _mm256_div_ps(full, high);
    __m256 t = _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(high, k), _mm256_mul_ps(low, k)), full);
    __m256i below = _mm256_castps_si256(_mm256_cmp_ps(_mm256_div_ps(t, k), low, _CMP_LT_OQ));
    __m128i below16 = _mm_packs_epi32(_mm256_castsi256_si128(below), _mm256_extracti128_si256(below, 1));
    return _mm_subs_epu8(low8, _mm_abs_epi8(_mm_packs_epi16(below16, below16)));
}

// Sixteen pixels at once, eight in each 128-bit lane: each lane's 24 bytes split into red, green and blue (the low
// eight bytes of each), the white worked out, taken off each colour, and 64 bytes interleaved back. All loads come
// before the stores, which reach further.
QLX_AVX2 void expandBlockAvx2(unsigned char* data, size_t first, WhiteSource source, bool whiteFirst) {
    const __m256i fromLowRG =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 3, 6, 9, 12, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1));
    const __m256i fromHighRG =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(-1, -1, -1, -1, -1, 7, 10, 13, -1, -1, -1, -1, -1, 8, 11, 14));
    const __m256i fromLowB =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    const __m256i fromHighB =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(-1, -1, -1, -1, -1, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1));
    const unsigned char* in = data + 3 * first;
    __m256i lo = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(in + 24), reinterpret_cast<const __m128i*>(in));
    __m256i hi =
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(in + 32), reinterpret_cast<const __m128i*>(in + 8));
    __m256i r = _mm256_or_si256(_mm256_shuffle_epi8(lo, fromLowRG), _mm256_shuffle_epi8(hi, fromHighRG));
    __m256i g = _mm256_srli_si256(r, 8);
    __m256i b = _mm256_or_si256(_mm256_shuffle_epi8(lo, fromLowB), _mm256_shuffle_epi8(hi, fromHighB));
    __m256i w = _mm256_setzero_si256();
    if (source == WhiteSource::grey) {
        w = _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(r, g), _mm256_cmpeq_epi8(g, b)), r);
    } else if (source == WhiteSource::common) {
        __m256i high = _mm256_max_epu8(r, _mm256_max_epu8(g, b));
        __m256i low = _mm256_min_epu8(r, _mm256_min_epu8(g, b));
        w = _mm256_set_m128i(commonWhiteAvx2(_mm256_extracti128_si256(high, 1), _mm256_extracti128_si256(low, 1)),
                             commonWhiteAvx2(_mm256_castsi256_si128(high), _mm256_castsi256_si128(low)));
    }
    r = _mm256_sub_epi8(r, w);
    g = _mm256_sub_epi8(g, w);
    b = _mm256_sub_epi8(b, w);
    __m256i first2 = whiteFirst ? _mm256_unpacklo_epi8(w, r) : _mm256_unpacklo_epi8(r, g);
    __m256i last2 = whiteFirst ? _mm256_unpacklo_epi8(g, b) : _mm256_unpacklo_epi8(b, w);
    __m256i firstHalves = _mm256_unpacklo_epi16(first2, last2);  // pixels 0-3 and 8-11
    __m256i secondHalves = _mm256_unpackhi_epi16(first2, last2); // pixels 4-7 and 12-15
    unsigned char* out = data + 4 * first;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(firstHalves, secondHalves, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                        _mm256_permute2x128_si256(firstHalves, secondHalves, 0x31));
}

QLX_AVX2 size_t expandAvx2(unsigned char* data, size_t pixels, WhiteSource source, bool whiteFirst) {
    size_t rest = pixels % 16;
    for (size_t k = pixels / 16; k-- > 0;)
        expandBlockAvx2(data, rest + 16 * k, source, whiteFirst);
    return rest;
}

bool hasVbmi() {
    static const bool has = __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vl");
    return has;
}

bool hasAvx512bw() {
    static const bool has = __builtin_cpu_supports("avx512bw");
    return has;
}

bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

bool hasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

#elif defined(__ARM_NEON)

#if defined(__aarch64__)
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
#endif

// 32-bit NEON looks up at most 32 bytes at a time and only into 8-byte halves: the 256-byte table of MapBytes stays
// with the scalar loop there, a 16-byte shuffle takes two lookups.
inline uint8x16_t shuffleBytes(uint8x16_t v, uint8x16_t index) {
#if defined(__aarch64__)
    return vqtbl1q_u8(v, index);
#else
    const uint8x8x2_t halves = {{vget_low_u8(v), vget_high_u8(v)}};
    return vcombine_u8(vtbl2_u8(halves, vget_low_u8(index)), vtbl2_u8(halves, vget_high_u8(index)));
#endif
}

size_t reorderNeon(unsigned char* data, size_t pixels, const int from[3]) {
    unsigned char pattern[16];
    reorderPattern(pattern, from);
    const uint8x16_t shuffle = vld1q_u8(pattern);
    if (pixels < PIXELS_PER_STEP + 1)
        return 0;
    size_t i = 0;
    uint8x16_t current = vld1q_u8(data);
    for (; i + 2 * PIXELS_PER_STEP + 1 <= pixels; i += PIXELS_PER_STEP) {
        uint8x16_t next = vld1q_u8(data + 3 * (i + PIXELS_PER_STEP));
        vst1q_u8(data + 3 * i, shuffleBytes(current, shuffle));
        current = next;
    }
    vst1q_u8(data + 3 * i, shuffleBytes(current, shuffle));
    return i + PIXELS_PER_STEP;
}

#endif

} // namespace

void MapBytes(unsigned char* data, size_t n, const unsigned char* table) {
#if defined(__x86_64__)
    if (hasVbmi())
        return mapBytesVbmi(data, n, table);
    if (hasAvx512bw())
        return mapBytesAvx512bw(data, n, table);
#elif defined(__aarch64__) && defined(__ARM_NEON)
    return mapBytesNeon(data, n, table);
#endif
    mapBytesScalar(data, n, table);
}

size_t ExpandToRgbw([[maybe_unused]] unsigned char* data, size_t pixels, [[maybe_unused]] WhiteSource source,
                    [[maybe_unused]] bool whiteFirst) {
#if defined(__x86_64__)
    if (hasVbmi())
        return expandVbmi(data, pixels, source, whiteFirst);
    if (hasAvx2())
        return expandAvx2(data, pixels, source, whiteFirst);
#endif
    return pixels;
}

void ReorderPixels(unsigned char* data, size_t pixels, const int from[3]) {
    size_t done = 0;
#if defined(__x86_64__)
    if (hasSsse3())
        done = reorderSsse3(data, pixels, from);
#elif defined(__ARM_NEON)
    done = reorderNeon(data, pixels, from);
#endif
    reorderScalar(data + 3 * done, pixels - done, from);
}
