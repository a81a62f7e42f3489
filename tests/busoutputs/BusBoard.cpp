/*
 * Provides the simulated Pi and the recording I2C bus that the output tests share. A recorder is
 * the I2CUtils backend for its own lifetime, and each bus call becomes one line of text in ops.
 */
#include "BusBoard.h"

#include <cstdio>
#include <stdexcept>

#include "pins/PiGPIOPinCapabilities.h"

namespace {

// Any value from 0 up would do: open reports failure as -1, and the recorder's other calls ignore
// the descriptor.
constexpr int FAKE_FD = 42;

std::string hex(uint8_t b) {
    char text[3];
    snprintf(text, sizeof(text), "%02x", b);
    return text;
}

} // namespace

PinWorld& piWorld() {
    // Built on the first call and then kept, so later callers get the same board.
    static PinWorld world("Raspberry Pi 4 Model B Rev 1.4", FakeMCP23S17::Bus::NoPort, TestRootPiProvider());
    return world;
}

I2CRecorder::I2CRecorder() {
    I2CUtils::SetBackend(this);
}

I2CRecorder::~I2CRecorder() {
    I2CUtils::SetBackend(nullptr);
}

int I2CRecorder::open(const std::string& busDevice, int address) {
    ops.push_back("open " + busDevice + " 0x" + hex((uint8_t)address));
    return failOpen ? -1 : FAKE_FD;
}

void I2CRecorder::close(int) {
    ops.push_back("close");
}

int I2CRecorder::write(const std::string& op) {
    // Recorded before the result is chosen, so a failed attempt also shows in ops and retries can
    // be counted.
    ops.push_back(op);
    return failWrites ? -1 : 0;
}

int I2CRecorder::writeByte(int, uint8_t value) {
    return write("wb " + hex(value));
}

int I2CRecorder::readByteData(int, uint8_t reg) {
    ops.push_back("rbd " + hex(reg));
    return reg == 0 ? mode1 : 0;
}

int I2CRecorder::writeByteData(int, uint8_t reg, uint8_t value) {
    return write("wbd " + hex(reg) + " " + hex(value));
}

int I2CRecorder::writeI2CBlockData(int, uint8_t reg, const uint8_t* data, int length) {
    std::string op = "blk " + hex(reg);
    for (int i = 0; i < length; i++)
        op += " " + hex(data[i]);
    return write(op);
}

Json::Value ParseJson(const std::string& text) {
    Json::Value value;
    Json::Reader reader;
    if (!reader.parse(text, value))
        throw std::invalid_argument("bad JSON in a test: " + text);
    return value;
}
