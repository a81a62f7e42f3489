/*
 * Drives a 16-pin SPI port expander by reading and writing its registers one byte at a time. Init
 * opens the bus, configures the chip, copies its output latches and probes it; pins are listed
 * once all of that succeeds, so without an expander the lookups answer the null pin. The pins
 * share the SPI handle and one output mirror per port: setValue changes its own bit in the mirror
 * and writes the whole byte, while configPin reads a register back before changing it.
 */
#include "MCP23x17PinCapabilities.h"

#include <deque>
#include <memory>

#include "SPIUtils.h"

const NullMCP23x17GPIOPinCapabilities NULL_WP_INSTANCE;

namespace {

constexpr int SPI_CHANNEL = 0;
constexpr int SPI_SPEED_HZ = 4000000;
constexpr uint8_t OPCODE_WRITE = 0x40;
constexpr uint8_t OPCODE_READ = 0x41;
constexpr uint8_t REG_DIRECTION_A = 0x00;
constexpr uint8_t REG_CONFIG_A = 0x0A;
constexpr uint8_t REG_CONFIG_B = 0x0B;
constexpr uint8_t REG_PULLUP_A = 0x0C;
constexpr uint8_t REG_PORT_A = 0x12;
constexpr uint8_t REG_LATCH_A = 0x14;
// Port B's register follows port A's.
constexpr uint8_t PORT_B_STEP = 1;
// Sequential addressing off, hardware addressing on.
constexpr uint8_t CONFIG_VALUE = 0x28;
constexpr int PIN_COUNT = 16;
constexpr int PROBE_GPIO = 215;

// Null while no expander is in use; transfer then fails without touching the bus.
std::unique_ptr<SPIUtils> MCP23x17_SPI;
uint8_t status_port_a = 0;
uint8_t status_port_b = 0;
std::deque<MCP23x17PinCapabilities> MCP23x17_PINS;

// One three-byte frame (opcode, register, data); the third byte received is the register's value.
bool transfer(uint8_t opcode, uint8_t reg, uint8_t data, uint8_t& result) {
    if (!MCP23x17_SPI)
        return false;
    // The same buffer is sent and received into, so the reply overwrites the request; result is
    // left untouched when the transfer fails.
    uint8_t frame[3] = {opcode, reg, data};
    if (MCP23x17_SPI->xfer(frame, frame, 3) < 0)
        return false;
    result = frame[2];
    return true;
}

bool readRegister(uint8_t reg, uint8_t& value) {
    return transfer(OPCODE_READ, reg, 0, value);
}

void writeRegister(uint8_t reg, uint8_t value) {
    uint8_t ignored;
    transfer(OPCODE_WRITE, reg, value, ignored);
}

// Reads the register (all bits set when that fails), sets or clears the bits and writes it back.
void updateRegister(uint8_t reg, uint8_t bits, bool set) {
    uint8_t value;
    if (!readRegister(reg, value))
        value = 0xFF;
    // Clearing bit 1 (0x02) in a register that reads 0xFF gives 0xFD, so the port's other seven
    // pins keep their setting.
    value = set ? (value | bits) : (value & ~bits);
    writeRegister(reg, value);
}

void dropDevice() {
    MCP23x17_SPI.reset();
}

// Drives port A bit 0 low, high, low: a real expander reads back what it was told.
bool probeAnswers() {
    // Number and base are equal, which makes index() 0 whatever base Init was given.
    MCP23x17PinCapabilities probe("MCP23x17-1", PROBE_GPIO, PROBE_GPIO);
    probe.configPin("gpio", true);
    bool first = probe.getValue();
    probe.setValue(true);
    bool second = probe.getValue();
    probe.setValue(false);
    bool third = probe.getValue();
    // A latch left high before the probe still passes, as high, high, low. A constant reply does
    // not, nor do failed reads, which all answer true.
    return !(first == second && second == third);
}

} // namespace

void MCP23x17PinCapabilities::Init(int32_t base) {
    MCP23x17_SPI = std::make_unique<SPIUtils>(SPI_CHANNEL, SPI_SPEED_HZ);
    if (!MCP23x17_SPI->isOk()) {
        dropDevice();
        return;
    }
    writeRegister(REG_CONFIG_A, CONFIG_VALUE);
    writeRegister(REG_CONFIG_B, CONFIG_VALUE);
    // The mirrors have to start from the latches: setValue writes all eight bits of a port, so
    // starting from 0 would switch off outputs that were on.
    if (!readRegister(REG_LATCH_A, status_port_a) || !readRegister(REG_LATCH_A + PORT_B_STEP, status_port_b)) {
        dropDevice();
        return;
    }
    if (!probeAnswers()) {
        dropDevice();
        return;
    }
    // With base 216, i = 10 makes MCP23x17-10 number 225: index 9, which is port B bit 1.
    for (int i = 1; i <= PIN_COUNT; i++)
        MCP23x17_PINS.emplace_back("MCP23x17-" + std::to_string(i), base + i - 1, base);
}

const PinCapabilities& MCP23x17PinCapabilities::getPinByName(const std::string& name) {
    const PinCapabilities* pin = FindPinByName(MCP23x17_PINS, name);
    return pin ? *pin : NULL_WP_INSTANCE;
}

const PinCapabilities& MCP23x17PinCapabilities::getPinByGPIO(int number) {
    const PinCapabilities* pin = FindPinByGPIO(MCP23x17_PINS, number);
    return pin ? *pin : NULL_WP_INSTANCE;
}

const PinCapabilities& MCP23x17PinCapabilities::getPinByUART(const std::string&) {
    return NULL_WP_INSTANCE;
}

void MCP23x17PinCapabilities::getPinNames(std::vector<std::string>& names) {
    AppendPinNames(MCP23x17_PINS, names);
}

int MCP23x17PinCapabilities::configPin(const std::string& mode, bool directionOut) const {
    if (mode == "pwm" || mode == "uart")
        return 0;
    uint8_t portStep = onPortB() ? PORT_B_STEP : 0;
    // A set direction bit makes the pin an input; a set pull-up bit switches its pull-up on.
    updateRegister(REG_DIRECTION_A + portStep, bit(), !directionOut);
    updateRegister(REG_PULLUP_A + portStep, bit(), mode == "gpio_pu");
    return 0;
}

bool MCP23x17PinCapabilities::getValue() const {
    uint8_t value;
    if (!readRegister(onPortB() ? REG_PORT_A + PORT_B_STEP : REG_PORT_A, value))
        return true;
    return value & bit();
}

void MCP23x17PinCapabilities::setValue(bool value) const {
    uint8_t& mirror = onPortB() ? status_port_b : status_port_a;
    // With the mirror at 0x05, setting index 1 writes 0x07 and clearing it writes 0x05 again.
    mirror = value ? (mirror | bit()) : (mirror & ~bit());
    writeRegister(onPortB() ? REG_PORT_A + PORT_B_STEP : REG_PORT_A, mirror);
}
