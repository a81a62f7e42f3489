#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "SPIUtils.h"

// An MCP23S17 port expander on the far side of SPIUtils: keeps its registers, answers three-byte frames as the chip
// does and records every frame it receives. A chip that is absent leaves the bus reading zero; a port that does not
// open fails at open().
class FakeMCP23S17 : public SPIBackend {
public:
    enum class Bus { ChipPresent, NoChip, NoPort };
    explicit FakeMCP23S17(Bus b) : bus(b) { registers[0x00] = registers[0x01] = 0xFF; }

    using Frame = std::array<uint8_t, 3>;

    int open(int channel, int speedHz) override;
    int transfer(int fd, const uint8_t* tx, uint8_t* rx, int length) override;
    void close(int fd) override;

    std::vector<Frame> frames;
    std::vector<std::pair<int, int>> opens; // (channel, speed)
    int closes = 0;
    // As at power-on: every pin an input.
    std::array<uint8_t, 0x16> registers{};
    // Levels driven into the ports from outside, per port; inputs that nothing drives read their pull-up.
    std::array<uint8_t, 2> drivenHigh{};
    std::array<uint8_t, 2> drivenLow{};

private:
    uint8_t readPort(int port) const;

    Bus bus;
};
