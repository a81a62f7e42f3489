#pragma once

// Test access to what the in-memory HUB75 library was asked to show.

#include <cstdint>
#include <string>
#include <vector>

#include <led-matrix.h>

namespace rgbmatrixrec {

struct Record {
    // The options of the latest CreateFromOptions call, with hardware_mapping copied.
    rgb_matrix::RGBMatrix::Options options;
    std::string hardwareMapping;
    rgb_matrix::RuntimeOptions runtime;
    int creates = 0;
    int swaps = 0;
    // Whether a matrix exists, and the canvas on show: its size and RGB pixels.
    bool alive = false;
    int shownWidth = 0;
    int shownHeight = 0;
    std::vector<uint8_t> shown;
};

// Clears the record; the next CreateFromOptions answers null when fail is set.
void reset(bool failCreate = false);
Record record();

} // namespace rgbmatrixrec
