#pragma once

#include <vector>

#include "PinWorld.h"

// A board that is not a Raspberry Pi, with an SPI port where no expander answers: one for the whole test program.
struct Board {
    Board();

    PinWorld world;
    // What the expander received while the pins were made.
    std::vector<FakeMCP23S17::Frame> initFrames;
};

Board& board();
