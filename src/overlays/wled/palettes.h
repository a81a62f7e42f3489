// The palette names and the gradient palettes behind palette ids 13..70.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FastLED.h"

// The 74 names of palette ids 0..73, as one JSON array text.
extern const char JSON_palette_names[];

constexpr int gradientPaletteCount = 58;
// Gradient palettes: 4-byte entries (position, red, green, blue), positions rising, the last at 255.
extern const uint8_t* const gGradientPalettes[gradientPaletteCount];

// Converts a gradient palette into 16 entries.
void loadGradientPalette(CRGBPalette16& out, const uint8_t* gradient);
