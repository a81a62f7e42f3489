// Bitmap fonts for drawing characters on matrices.
#pragma once

#include <cstdint>

// The glyph rows of the font whose width × height is 24, 40, 48, 60 or 63 (character c starts at (c - 32) × height);
// null for any other size.
const uint8_t* fontFor(uint8_t width, uint8_t height);
