/*
 * Does 8-bit colour, random, wave and noise arithmetic in integers, dropping fractions instead of
 * rounding. Palette lookups and RGB gradients rest on one weighted mix; HSV gradients step hue,
 * saturation and value separately and convert each entry through the rainbow anchors. The random
 * functions share one global seed that each draw advances, so their results depend on call order,
 * while the other functions keep no state between calls. A caller's pixel array must reach the
 * last index it names.
 */
#include "FastLED.h"

#include <algorithm>
#include <iterator>

uint16_t rand16seed = 0;

namespace {

// `scale` must not be zero and `amount` must not exceed it. The weights then add up to `scale`, so
// 0 gives exactly a and `scale` gives exactly b.
uint8_t mix(uint8_t a, uint8_t b, uint32_t amount, uint32_t scale) {
    return static_cast<uint8_t>((a * (scale - amount) + b * amount) / scale);
}

CRGB mix(const CRGB& a, const CRGB& b, uint32_t amount, uint32_t scale) {
    return {mix(a.r, b.r, amount, scale), mix(a.g, b.g, amount, scale), mix(a.b, b.b, amount, scale)};
}

// The +1 makes 255 an exact identity, (v * 256) >> 8, while 0 still gives 0 because v alone is
// below 256.
uint8_t scale8(uint8_t v, uint8_t by) {
    return static_cast<uint8_t>((v * (by + 1)) >> 8);
}

// Equal values would step down, so the caller compares them first.
uint8_t stepToward(uint8_t from, uint8_t to) {
    return from < to ? from + 1 : from - 1;
}

} // namespace

CRGBPalette16::CRGBPalette16(const TProgmemRGBPalette16& words) {
    for (int i = 0; i < 16; i++)
        entries[i] = CRGB(words[i]);
}

CRGBPalette16::CRGBPalette16(const CRGB& c1, const CRGB& c2, const CRGB& c3, const CRGB& c4) {
    fill_gradient_RGB(entries, 16, c1, c2, c3, c4);
}

bool CRGBPalette16::operator==(const CRGBPalette16& other) const {
    return std::equal(std::begin(entries), std::end(entries), std::begin(other.entries));
}

void fill_solid(CRGB* pixels, int count, const CRGB& colour) {
    for (int i = 0; i < count; i++)
        pixels[i] = colour;
}

void fill_gradient_RGB(CRGB* pixels, uint16_t first, CRGB from, uint16_t last, CRGB to) {
    // Indexes and colours swap together, which keeps the unsigned span from wrapping.
    if (last < first) {
        std::swap(first, last);
        std::swap(from, to);
    }
    uint32_t span = last - first;
    // A single entry takes `from`; going on would divide by a zero span.
    if (span == 0) {
        pixels[first] = from;
        return;
    }
    // The counter is wider than 16 bits so that it can pass a span of 65535 and end the loop.
    for (uint32_t i = 0; i <= span; i++)
        pixels[first + i] = mix(from, to, i, span);
}

void fill_gradient_RGB(CRGB* pixels, uint16_t count, const CRGB& c1, const CRGB& c2) {
    if (count)
        fill_gradient_RGB(pixels, 0, c1, count - 1, c2);
}

void fill_gradient_RGB(CRGB* pixels, uint16_t count, const CRGB& c1, const CRGB& c2, const CRGB& c3) {
    if (!count)
        return;
    // Both halves write the middle entry, the second one last. A count of 1 therefore ends as c2.
    uint16_t last = count - 1, half = last / 2;
    fill_gradient_RGB(pixels, 0, c1, half, c2);
    fill_gradient_RGB(pixels, half, c2, last, c3);
}

void fill_gradient_RGB(CRGB* pixels, uint16_t count, const CRGB& c1, const CRGB& c2, const CRGB& c3, const CRGB& c4) {
    if (!count)
        return;
    // For 16 entries the anchors fall at 0, 5, 10 and 15, which is how a four-colour palette is
    // laid out.
    uint16_t last = count - 1, third = last / 3, twoThirds = last * 2 / 3;
    fill_gradient_RGB(pixels, 0, c1, third, c2);
    fill_gradient_RGB(pixels, third, c2, twoThirds, c3);
    fill_gradient_RGB(pixels, twoThirds, c3, last, c4);
}

void hsv2rgb_rainbow(const CHSV& hsv, CRGB& rgb) {
    // Eight anchors 32 hue steps apart, with a wide yellow and an even spread of the rest.
    static const CRGB anchors[9] = {{255, 0, 0}, {171, 85, 0}, {171, 170, 0}, {0, 255, 0}, {0, 171, 85},
                                    {0, 0, 255}, {85, 0, 171}, {171, 0, 85},  {255, 0, 0}};
    // The top three bits pick the anchor and the low five the way to the next. Hue 48 is section
    // 1, 16/32 along, giving (171, 127, 0). The ninth anchor repeats the first so that section 7
    // has a neighbour.
    int section = hsv.h >> 5;
    CRGB hue = mix(anchors[section], anchors[section + 1], hsv.h & 31, 32);
    // Saturation pulls toward white, value scales the whole.
    uint8_t white = 255 - hsv.s;
    // The sum cannot overflow: scaling 255 by s gives s, and white is 255 - s. Saturation 0 leaves
    // pure white before value is applied.
    for (int i = 0; i < 3; i++)
        rgb[i] = scale8(static_cast<uint8_t>(scale8(hue[i], hsv.s) + white), hsv.v);
}

CRGB ColorFromPalette(const CRGBPalette16& palette, uint8_t index, uint8_t brightness, TBlendType blend) {
    int entry = index >> 4;
    uint8_t within = index & 15;
    CRGB c = palette[entry];
    // The mask wraps the last entry to the first: index 248 is halfway between entries 15 and 0.
    if (blend == LINEARBLEND && within)
        c = mix(c, palette[(entry + 1) & 15], within, 16);
    if (brightness != 255) {
        for (int i = 0; i < 3; i++)
            c[i] = scale8(c[i], brightness);
    }
    return c;
}

void nblendPaletteTowardPalette(CRGBPalette16& current, CRGBPalette16& target, uint8_t maxChanges) {
    int changes = 0;
    for (int e = 0; e < 16; e++) {
        // The budget is shared by the whole palette and spent from entry 0 up, so later entries
        // wait until earlier ones match. Repeated calls complete the change.
        for (int i = 0; i < 3 && changes < maxChanges; i++) {
            if (current[e][i] != target[e][i]) {
                current[e][i] = stepToward(current[e][i], target[e][i]);
                changes++;
            }
        }
    }
}

uint8_t random8() {
    // The seed wraps at 16 bits, and adding its two bytes lets both affect the result. From seed 0
    // the next seed is 13849 (0x3619), which returns 0x36 + 0x19 = 79.
    rand16seed = static_cast<uint16_t>(rand16seed * 2053 + 13849);
    return static_cast<uint8_t>((rand16seed & 0xFF) + (rand16seed >> 8));
}

uint8_t random8(uint8_t lim) {
    // Scales instead of taking a remainder: a draw of 79 with lim 10 gives 790 >> 8 = 3. A lim of
    // 0 gives 0.
    return static_cast<uint8_t>((random8() * lim) >> 8);
}

uint8_t random8(uint8_t min, uint8_t lim) {
    return static_cast<uint8_t>(min + random8(static_cast<uint8_t>(lim - min)));
}

// Our own colours for the named palettes.
const TProgmemRGBPalette16 PartyColors_p = {0x5500AB, 0x84007C, 0xB5004B, 0xE5001B, 0xE81700, 0xB84700,
                                            0xAB7700, 0xABAB00, 0xAB5500, 0xDD2200, 0xF2000E, 0xC2003E,
                                            0x8F0071, 0x5F00A1, 0x2F00D0, 0x0007F9};
const TProgmemRGBPalette16 CloudColors_p = {0x0000FF, 0x00008B, 0x00008B, 0x00008B, 0x00008B, 0x00008B,
                                            0x00008B, 0x00008B, 0x0000FF, 0x00008B, 0x87CEEB, 0x87CEEB,
                                            0xADD8E6, 0xFFFFFF, 0xADD8E6, 0x87CEEB};
const TProgmemRGBPalette16 LavaColors_p = {0x000000, 0x800000, 0x000000, 0x800000, 0x8B0000, 0x8B0000,
                                           0x800000, 0x8B0000, 0x8B0000, 0x8B0000, 0xFF0000, 0xFFA500,
                                           0xFFFFFF, 0xFFA500, 0xFF0000, 0x8B0000};
const TProgmemRGBPalette16 OceanColors_p = {0x191970, 0x00008B, 0x191970, 0x000080, 0x00008B, 0x0000CD,
                                            0x2E8B57, 0x008080, 0x5F9EA0, 0x0000FF, 0x008B8B, 0x6495ED,
                                            0x7FFFD4, 0x2E8B57, 0x00FFFF, 0x87CEFA};
const TProgmemRGBPalette16 ForestColors_p = {0x006400, 0x006400, 0x556B2F, 0x006400, 0x008000, 0x228B22,
                                             0x6B8E23, 0x008000, 0x2E8B57, 0x66CDAA, 0x32CD32, 0x9ACD32,
                                             0x90EE90, 0x7CFC00, 0x66CDAA, 0x228B22};
const TProgmemRGBPalette16 RainbowColors_p = {0xFF0000, 0xD52A00, 0xAB5500, 0xAB7F00, 0xABAB00, 0x56D500,
                                              0x00FF00, 0x00D52A, 0x00AB55, 0x0056AA, 0x0000FF, 0x2A00D5,
                                              0x5500AB, 0x7F0081, 0xAB0055, 0xD5002B};
// Every odd entry is black, so blending fades each colour out and back in, while no blending gives
// hard stripes.
const TProgmemRGBPalette16 RainbowStripeColors_p = {0xFF0000, 0x000000, 0xAB5500, 0x000000, 0xABAB00, 0x000000,
                                                    0x00FF00, 0x000000, 0x00AB55, 0x000000, 0x0000FF, 0x000000,
                                                    0x5500AB, 0x000000, 0xAB0055, 0x000000};

void fill_gradient(CRGB* target, uint16_t first, CHSV from, uint16_t last, CHSV to, TGradientDirectionCode direction) {
    if (last < first) {
        std::swap(first, last);
        std::swap(from, to);
    }
    // Black, white and grey have no visible hue, so such an end borrows the other's and the
    // gradient fades without sweeping through unrelated colours.
    if (to.v == 0 || to.s == 0)
        to.h = from.h;
    if (from.v == 0 || from.s == 0)
        from.h = to.h;
    int32_t satDistance = (to.s - from.s) * 128;
    int32_t valDistance = (to.v - from.v) * 128;
    // The forward distance wraps at 256: from 240 to 16 it is 32, passing through 0. The backward
    // distance is the rest of the circle.
    uint8_t h8 = static_cast<uint8_t>(to.h - from.h);
    bool forward = direction == FORWARD_HUES || (direction == SHORTEST_HUES && h8 <= 127) ||
                   (direction == LONGEST_HUES && h8 >= 128);
    int32_t hueDistance = forward ? h8 * 128 : -((256 - h8) * 128);
    // A single entry has no distance to divide by, so 1 stands in.
    int32_t pixels = last - first ? last - first : 1;
    // Distances carry 7 fraction bits, and doubling the step makes it 8.8 fixed point, matching
    // the accumulators below. A value rise of 255 over 255 steps gives 256, one level per entry.
    int32_t hueStep = hueDistance / pixels * 2;
    int32_t satStep = satDistance / pixels * 2;
    int32_t valStep = valDistance / pixels * 2;
    uint16_t hue = static_cast<uint16_t>(from.h << 8);
    uint16_t sat = static_cast<uint16_t>(from.s << 8);
    uint16_t val = static_cast<uint16_t>(from.v << 8);
    for (uint16_t i = first; i <= last; i++) {
        hsv2rgb_rainbow(CHSV(hue >> 8, sat >> 8, val >> 8), target[i]);
        hue = static_cast<uint16_t>(hue + hueStep);
        sat = static_cast<uint16_t>(sat + satStep);
        val = static_cast<uint16_t>(val + valStep);
    }
}

uint8_t sin8(uint8_t theta) {
    // Pairs of base and slope for four 16-step sections of a quarter wave; each base plus its
    // slope meets the next base.
    static const uint8_t interleave[8] = {0, 49, 49, 41, 90, 27, 117, 10};
    bool secondQuarter = theta & 0x40;
    uint8_t o = secondQuarter ? 255 - theta : theta;
    o &= 63;
    // Mirroring turns phases 64..127 into 63..0, and the extra 1 makes that 64..1. Phase 64 thus
    // reaches 117 + 10 = 127, returned as the peak 255; phase 192 returns 1.
    uint8_t k = (o & 15) + (secondQuarter ? 1 : 0);
    uint8_t base = interleave[2 * (o >> 4)];
    uint8_t slope = interleave[2 * (o >> 4) + 1];
    uint8_t y = static_cast<uint8_t>(base + ((slope * k) >> 4));
    if (theta & 0x80)
        y = static_cast<uint8_t>(256 - y);
    return static_cast<uint8_t>(y + 128);
}

uint8_t beatsin8(uint16_t bpm, uint8_t low, uint8_t high, uint32_t ms) {
    // Overflow is harmless because the phase is the top byte, which wraps at the same moment. At
    // bpm 60 and 250 ms the phase is 64, a quarter turn.
    uint32_t product = ms * static_cast<uint32_t>((bpm * 256) & 0xFFFF) * 280u;
    uint8_t beat = static_cast<uint8_t>(product >> 24);
    return static_cast<uint8_t>(low + ((sin8(beat) * (high - low)) >> 8));
}

namespace {

// Hashes a grid point to a fixed byte, so neighbouring cells agree on their shared corners without
// a stored table.
uint8_t latticeValue(uint16_t x, uint16_t y) {
    uint32_t h = x * 0x27D4EB2Du ^ (y + 0x9E37u) * 0x165667B1u;
    h ^= h >> 15;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    return static_cast<uint8_t>(h >> 24);
}

// Smoothstep of a fraction 0..255, so that cells join without creases.
uint16_t ease(uint8_t f) {
    uint32_t t = f;
    return static_cast<uint16_t>((t * t * (3 * 256 - 2 * t)) >> 16);
}

// The difference may be negative: from 200 to 100 at 128 gives 200 - 50 = 150. The factor stays
// below 256, so b itself is reached only when the next cell starts.
uint8_t lerp(uint8_t a, uint8_t b, uint16_t f) {
    return static_cast<uint8_t>(a + (((b - a) * static_cast<int>(f)) >> 8));
}

} // namespace

uint8_t inoise8(uint16_t x, uint16_t y) {
    uint16_t cx = x >> 8, cy = y >> 8;
    uint16_t fx = ease(x & 255), fy = ease(y & 255);
    // The high bytes name the cell and the eased low bytes the place in it. Both rows are blended
    // along x first, then the two results along y.
    uint8_t top = lerp(latticeValue(cx, cy), latticeValue(cx + 1, cy), fx);
    uint8_t bottom = lerp(latticeValue(cx, cy + 1), latticeValue(cx + 1, cy + 1), fx);
    return lerp(top, bottom, fy);
}
