#include "FastLED.h"

#include <algorithm>
#include <iterator>

uint16_t rand16seed = 1337;

namespace {

uint8_t mix(uint8_t a, uint8_t b, uint32_t amount, uint32_t scale) {
    return static_cast<uint8_t>((a * (scale - amount) + b * amount) / scale);
}

CRGB mix(const CRGB& a, const CRGB& b, uint32_t amount, uint32_t scale) {
    return {mix(a.r, b.r, amount, scale), mix(a.g, b.g, amount, scale), mix(a.b, b.b, amount, scale)};
}

uint8_t scale8(uint8_t v, uint8_t by) {
    return static_cast<uint8_t>((v * (by + 1)) >> 8);
}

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
    if (last < first) {
        std::swap(first, last);
        std::swap(from, to);
    }
    uint32_t span = last - first;
    if (span == 0) {
        pixels[first] = from;
        return;
    }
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
    uint16_t last = count - 1, half = last / 2;
    fill_gradient_RGB(pixels, 0, c1, half, c2);
    fill_gradient_RGB(pixels, half, c2, last, c3);
}

void fill_gradient_RGB(CRGB* pixels, uint16_t count, const CRGB& c1, const CRGB& c2, const CRGB& c3, const CRGB& c4) {
    if (!count)
        return;
    uint16_t last = count - 1, third = last / 3, twoThirds = last * 2 / 3;
    fill_gradient_RGB(pixels, 0, c1, third, c2);
    fill_gradient_RGB(pixels, third, c2, twoThirds, c3);
    fill_gradient_RGB(pixels, twoThirds, c3, last, c4);
}

void hsv2rgb_rainbow(const CHSV& hsv, CRGB& rgb) {
    // Eight anchors 32 hue steps apart, with a wide yellow and an even spread of the rest.
    static const CRGB anchors[9] = {{255, 0, 0}, {171, 85, 0}, {171, 170, 0}, {0, 255, 0}, {0, 171, 85},
                                    {0, 0, 255}, {85, 0, 171}, {171, 0, 85},  {255, 0, 0}};
    int section = hsv.h >> 5;
    CRGB hue = mix(anchors[section], anchors[section + 1], hsv.h & 31, 32);
    // Saturation pulls toward white, value scales the whole.
    uint8_t white = 255 - hsv.s;
    for (int i = 0; i < 3; i++)
        rgb[i] = scale8(static_cast<uint8_t>(scale8(hue[i], hsv.s) + white), hsv.v);
}

CRGB ColorFromPalette(const CRGBPalette16& palette, uint8_t index, uint8_t brightness, TBlendType blend) {
    int entry = index >> 4;
    uint8_t within = index & 15;
    CRGB c = palette[entry];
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
        for (int i = 0; i < 3 && changes < maxChanges; i++) {
            if (current[e][i] != target[e][i]) {
                current[e][i] = stepToward(current[e][i], target[e][i]);
                changes++;
            }
        }
    }
}

uint8_t random8() {
    rand16seed = static_cast<uint16_t>(rand16seed * 2053 + 13849);
    return static_cast<uint8_t>((rand16seed & 0xFF) + (rand16seed >> 8));
}

uint8_t random8(uint8_t lim) {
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
const TProgmemRGBPalette16 RainbowStripeColors_p = {0xFF0000, 0x000000, 0xAB5500, 0x000000, 0xABAB00, 0x000000,
                                                    0x00FF00, 0x000000, 0x00AB55, 0x000000, 0x0000FF, 0x000000,
                                                    0x5500AB, 0x000000, 0xAB0055, 0x000000};
