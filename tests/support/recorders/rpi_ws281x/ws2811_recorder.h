#pragma once

// Test access to what the in-memory WS281x library was set up with and would have sent.

#include <array>
#include <cstdint>
#include <vector>

#include <ws2811.h>

namespace ws2811rec {

struct Channel {
    int gpio = 0;
    bool invert = false;
    int count = 0;
    int stripType = 0;
    int brightness = 0;
    // The bytes the pin sends, in wire order: per LED the bytes the strip type names, scaled and inverted.
    std::vector<uint8_t> wire;
};

struct Record {
    int inits = 0;
    int renders = 0;
    int finis = 0;
    // Whether the hardware is taken (between a successful init and fini).
    bool alive = false;
    // The settings of the latest init call.
    uint32_t freq = 0;
    int dma = 0;
    std::array<Channel, RPI_PWM_CHANNELS> initChannels;
    // Both channels as each successful render sent them, the latest 64 renders.
    std::vector<std::array<Channel, RPI_PWM_CHANNELS>> frames;
};

// Clears the record; later init calls answer initResult and render calls renderResult.
void reset(ws2811_return_t initResult = WS2811_SUCCESS, ws2811_return_t renderResult = WS2811_SUCCESS);
Record record();

} // namespace ws2811rec
