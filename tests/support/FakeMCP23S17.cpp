/*
 * Imitates an MCP23S17 port expander behind an SPI interface, keeping its registers in memory and
 * recording opens, closes and frames for tests to inspect.
 */
#include "FakeMCP23S17.h"

namespace {
constexpr uint8_t IODIR = 0x00;
constexpr uint8_t GPPU = 0x0C;
constexpr uint8_t GPIO = 0x12;
constexpr uint8_t OLAT = 0x14;
constexpr int FAKE_FD = 42;
} // namespace

int FakeMCP23S17::open(int channel, int speedHz) {
    opens.push_back({channel, speedHz});
    return bus == Bus::NoPort ? -1 : FAKE_FD;
}

void FakeMCP23S17::close(int) {
    closes++;
}

// Output pins read their latch. Input pins read high when driven high, or when pulled up and not
// driven low: with inputs and pull-ups 0x0F and 0x01 driven low, they read 0x0E.
uint8_t FakeMCP23S17::readPort(int port) const {
    uint8_t inputs = registers[IODIR + port];
    uint8_t inputLevels = (drivenHigh[port] | (registers[GPPU + port] & ~drivenLow[port])) & inputs;
    return (registers[OLAT + port] & ~inputs) | inputLevels;
}

int FakeMCP23S17::transfer(int, const uint8_t* tx, uint8_t* rx, int length) {
    if (length != 3)
        return -1;
    Frame frame = {tx[0], tx[1], tx[2]};
    frames.push_back(frame);
    uint8_t reg = frame[1];
    uint8_t answer = 0;
    // Without a chip, or for a register out of range, the transfer still succeeds but answers 0.
    if (bus == Bus::ChipPresent && reg < registers.size()) {
        if (frame[0] == 0x40) {
            // Writing a port register writes its output latch.
            registers[(reg & ~1) == GPIO ? reg + 2 : reg] = frame[2];
        } else if (frame[0] == 0x41) {
            // Masking the lowest bit matches both ports' GPIO registers, and that bit then selects
            // the port.
            answer = (reg & ~1) == GPIO ? readPort(reg & 1) : registers[reg];
        }
    }
    rx[0] = 0;
    rx[1] = 0;
    rx[2] = answer;
    return 3;
}
