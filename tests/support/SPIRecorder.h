#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "SPIUtils.h"

// An SPI port that records every transfer with the level of GPIO 8 (the MAX7219's chip select) during it.
class SPIRecorder : public SPIBackend {
public:
    SPIRecorder();
    ~SPIRecorder() override;

    struct Transfer {
        std::vector<uint8_t> bytes;
        bool chipSelectHigh;
    };
    int open(int channel, int speedHz) override;
    int transfer(int fd, const uint8_t* tx, uint8_t* rx, int length) override;
    void close(int fd) override;

    std::vector<std::pair<int, int>> opens; // (channel, speed)
    std::vector<Transfer> transfers;
    bool failOpen = false;
};
