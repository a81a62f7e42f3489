#pragma once

#include <cstddef>

// Whole-block byte transforms of the output processors, with SIMD paths (x86-64 chosen at run time, ARM NEON at
// build time) and a scalar fallback that give the same bytes.

// data[i] = table[data[i]] for n bytes.
void MapBytes(unsigned char* data, size_t n, const unsigned char* table);
// Reorders each of the pixels' three channels in place: new channel c is the old channel from[c] (each 0..2).
void ReorderPixels(unsigned char* data, size_t pixels, const int from[3]);
