// The part of the FastLED colour library that the strip engine uses, with the library's names and argument
// forms. Palettes and the rainbow conversion carry this project's own values.
#pragma once

#include <cstdint>

struct CRGB {
    uint8_t r = 0, g = 0, b = 0;

    constexpr CRGB() = default;
    constexpr CRGB(uint8_t red, uint8_t green, uint8_t blue) : r(red), g(green), b(blue) {}
    // From a 0x00RRGGBB word.
    constexpr CRGB(uint32_t code)
        : r(static_cast<uint8_t>(code >> 16)), g(static_cast<uint8_t>(code >> 8)), b(static_cast<uint8_t>(code)) {}

    uint8_t& operator[](int i) { return i == 0 ? r : i == 1 ? g : b; }
    uint8_t operator[](int i) const { return i == 0 ? r : i == 1 ? g : b; }
    bool operator==(const CRGB&) const = default;
};

struct CHSV {
    uint8_t h = 0, s = 0, v = 0;

    constexpr CHSV() = default;
    constexpr CHSV(uint8_t hue, uint8_t sat, uint8_t val) : h(hue), s(sat), v(val) {}
};

// A named palette as stored: 16 words 0x00RRGGBB.
using TProgmemRGBPalette16 = uint32_t[16];

class CRGBPalette16 {
public:
    CRGB entries[16];

    constexpr CRGBPalette16() = default;
    CRGBPalette16(const TProgmemRGBPalette16& words);
    CRGBPalette16(const CRGB& c1, const CRGB& c2, const CRGB& c3, const CRGB& c4);

    CRGB& operator[](int i) { return entries[i]; }
    const CRGB& operator[](int i) const { return entries[i]; }
    bool operator==(const CRGBPalette16& other) const;
};

enum TBlendType { NOBLEND = 0, LINEARBLEND = 1 };

void fill_solid(CRGB* pixels, int count, const CRGB& colour);
// Linear RGB gradient over the inclusive index range, in either order.
void fill_gradient_RGB(CRGB* pixels, uint16_t first, CRGB from, uint16_t last, CRGB to);
// The colours spread evenly over `count` entries.
void fill_gradient_RGB(CRGB* pixels, uint16_t count, const CRGB& c1, const CRGB& c2);
void fill_gradient_RGB(CRGB* pixels, uint16_t count, const CRGB& c1, const CRGB& c2, const CRGB& c3);
void fill_gradient_RGB(CRGB* pixels, uint16_t count, const CRGB& c1, const CRGB& c2, const CRGB& c3, const CRGB& c4);

void hsv2rgb_rainbow(const CHSV& hsv, CRGB& rgb);

// The colour at an 8-bit position (16 entries, 16 positions each), scaled by `brightness`.
CRGB ColorFromPalette(const CRGBPalette16& palette, uint8_t index, uint8_t brightness = 255,
                      TBlendType blend = LINEARBLEND);
// Moves `current` toward `target` by at most `maxChanges` single steps of one channel.
void nblendPaletteTowardPalette(CRGBPalette16& current, CRGBPalette16& target, uint8_t maxChanges);

extern const TProgmemRGBPalette16 PartyColors_p;
extern const TProgmemRGBPalette16 CloudColors_p;
extern const TProgmemRGBPalette16 LavaColors_p;
extern const TProgmemRGBPalette16 OceanColors_p;
extern const TProgmemRGBPalette16 ForestColors_p;
extern const TProgmemRGBPalette16 RainbowColors_p;
extern const TProgmemRGBPalette16 RainbowStripeColors_p;

// The 16-bit seed of the 8-bit random numbers.
extern uint16_t rand16seed;

uint8_t random8();
// In [0, lim).
uint8_t random8(uint8_t lim);
// In [min, lim).
uint8_t random8(uint8_t min, uint8_t lim);

enum TGradientDirectionCode { FORWARD_HUES = 0, BACKWARD_HUES = 1, SHORTEST_HUES = 2, LONGEST_HUES = 3 };
// HSV gradient over entries first..last inclusive.
void fill_gradient(CRGB* target, uint16_t first, CHSV from, uint16_t last, CHSV to,
                   TGradientDirectionCode direction = SHORTEST_HUES);

// 8-bit sine of an 8-bit phase, centred on 128.
uint8_t sin8(uint8_t theta);
// A sine between low and high at `bpm` (8.8 fixed point beats per minute) at time `ms`.
uint8_t beatsin8(uint16_t bpm, uint8_t low, uint8_t high, uint32_t ms);
// Smooth 2D noise over 8.8 fixed-point coordinates, 0..255.
uint8_t inoise8(uint16_t x, uint16_t y);
