#pragma once

#include <cstddef>

// Whole-block byte transforms of the output processors, with SIMD paths (x86-64 chosen at run time, ARM NEON at
// build time) and a scalar fallback that give the same bytes.

// data[i] = table[data[i]] for n bytes.
void MapBytes(unsigned char* data, size_t n, const unsigned char* table);
// Reorders each of the pixels' three channels in place: new channel c is the old channel from[c] (each 0..2).
void ReorderPixels(unsigned char* data, size_t pixels, const int from[3]);

// Where the white of an RGB pixel comes from when it becomes RGBW; the white is then taken off each colour.
enum class WhiteSource {
    none,   // white 0
    grey,   // a pure grey moves whole to white
    common, // the part the scaled colour has in common (the three-to-four processor's second algorithm)
};
// Expands the pixels in place from three channels to four (red, green, blue, white; or white first), backwards so
// that each wider pixel only overwrites pixels already expanded, as far as a vector path can. Returns the number of
// leading pixels left, which the caller's scalar loop expands afterwards (all of them without a vector path).
size_t ExpandToRgbw(unsigned char* data, size_t pixels, WhiteSource source, bool whiteFirst);
