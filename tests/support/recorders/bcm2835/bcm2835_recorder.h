#pragma once

// Test access to the in-memory registers behind bcm2835.h.

#include <cstdint>
#include <vector>

namespace bcm2835rec {

enum class Block { GPIO, PWM, CLOCK };

// Register offsets (bytes) within each block.
constexpr uint32_t GPFSEL0 = 0x00;
constexpr uint32_t GPSET0 = 0x1C;
constexpr uint32_t GPCLR0 = 0x28;
constexpr uint32_t GPLEV0 = 0x34;
constexpr uint32_t GPPUD = 0x94;
constexpr uint32_t GPPUDCLK0 = 0x98;
constexpr uint32_t PWM_CTL = 0x00;
constexpr uint32_t PWM_RNG1 = 0x10;
constexpr uint32_t PWM_DAT1 = 0x14;
constexpr uint32_t PWM_RNG2 = 0x20;
constexpr uint32_t PWM_DAT2 = 0x24;
constexpr uint32_t CM_PWMCTL = 0xA0;
constexpr uint32_t CM_PWMDIV = 0xA4;
constexpr uint32_t CM_PASSWORD = 0x5A000000;

struct RegisterWrite {
    Block block;
    uint32_t offset;
    uint32_t value;
    bool operator==(const RegisterWrite&) const = default;
};

// Unmaps, zeroes every register and the pins' state, clears the record; the next bcm2835_init answers initResult.
void reset(bool initResult = true);
int initCalls();

std::vector<RegisterWrite> writes();
void clearWrites();
uint32_t readRegister(Block block, uint32_t offset);

// What the chip holds for a pin: its function code and its pull (0 off, 1 down, 2 up).
int functionOf(uint8_t pin);
int pullOf(uint8_t pin);
// The level an outside circuit drives on an input pin.
void driveInput(uint8_t pin, bool level);

} // namespace bcm2835rec
