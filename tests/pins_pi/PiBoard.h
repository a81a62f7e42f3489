#pragma once

#include <vector>

#include "PinWorld.h"

// A Raspberry Pi with a PiFace board: the header pins and the expander behind the Pi provider.
struct PiBoard {
    PiBoard();

    PinWorld world;
    // What the expander received while the pins were made.
    std::vector<FakeMCP23S17::Frame> initFrames;
};

PiBoard& piBoard();
