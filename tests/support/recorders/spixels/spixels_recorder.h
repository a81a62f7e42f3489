#pragma once

// Test access to what the in-memory spixels library would have clocked out.

#include <string>
#include <vector>

#include "spixels.h"

namespace spixelsrec {

struct Strip {
    // "WS2801", "APA102", "LPD6803" or "LPD8806".
    std::string protocol;
    int dataGpio = 0;
    // RGB, three bytes per pixel.
    std::vector<uint8_t> pixels;
};

struct Record {
    int creates = 0;
    double speedMHz = 0;
    int clockGpio = -1;
    // The strips alive now, in creation order, with the pixels set so far.
    std::vector<Strip> strips;
    // Every strip as each send clocked it out, the latest 64 sends.
    std::vector<std::vector<Strip>> sends;
};

void reset();
Record record();

} // namespace spixelsrec
