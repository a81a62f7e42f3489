#pragma once

#include <cstdint>

// A proportional font: glyph bit streams (most significant bit first, rows back to back) and one record per
// character from first to last.
struct GFXglyph {
    uint16_t bitmapOffset;
    uint8_t width;
    uint8_t height;
    uint8_t xAdvance;
    int8_t xOffset;
    int8_t yOffset;
    uint8_t pad;
};

struct GFXfont {
    const uint8_t* bitmap;
    const GFXglyph* glyph;
    uint8_t first;
    uint8_t last;
    uint8_t yAdvance;
    uint8_t baseline;
};

// The built-in 5x7 font: 256 glyphs of five column bytes, bit 0 the top row.
extern const uint8_t FONT_5X7[256][5];

// Roboto Medium at 14 points for 0x20 to 0x7E.
extern const GFXfont Roboto_Medium_14;
