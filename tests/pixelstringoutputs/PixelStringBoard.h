#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include "PinWorld.h"
#include "SPIUtils.h"

// A Raspberry Pi for the whole test program: header pins of a Pi 4 and fixed paths under the pin world's root.
PinWorld& piBoard();

// The daemon's channel buffer with its spare bytes; channel i holds (37 i + 11) mod 256 so every byte's source shows.
std::vector<uint8_t>& channelBuffer();

// One port's configuration: a single string of `pixels` pixels from channel `start` (counting from 0).
Json::Value portConfig(int start, int pixels, const std::string& colorOrder = "RGB", int portNumber = 0);

// The bytes a plain string (brightness 100, gamma 1) sends for those pixels, in that colour order.
std::vector<uint8_t> stringBytes(int start, int pixels, const std::string& colorOrder = "RGB");

bool hasWarning(const std::string& text);
void clearWarnings();

// An SPI port that records every open and every transfer; installed for its lifetime.
class SPIRecorder : public SPIBackend {
public:
    SPIRecorder();
    ~SPIRecorder() override;

    int open(int channel, int speedHz) override;
    int transfer(int fd, const uint8_t* tx, uint8_t* rx, int length) override;
    void close(int fd) override;

    std::vector<std::pair<int, int>> opens;                      // (channel, speed)
    std::vector<std::pair<int, std::vector<uint8_t>>> transfers; // (channel, bytes)
};
