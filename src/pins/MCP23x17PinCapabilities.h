#pragma once

#include "PinCapabilities.h"

// One of the 16 pins of an MCP23S17 port expander on SPI channel 0 (hardware address 0): index 0..7 are port A
// bits 0..7, index 8..15 port B bits 0..7.
class MCP23x17PinCapabilities : public PinCapabilitiesFluent<MCP23x17PinCapabilities> {
public:
    MCP23x17PinCapabilities(const std::string& n, uint32_t kernelGpioNumber, int32_t basePin)
        : PinCapabilitiesFluent<MCP23x17PinCapabilities>(n, kernelGpioNumber), base(basePin) {}

    // Kernel GPIO number of expander pin 1.
    int32_t base;

    int configPin(const std::string& mode, bool directionOut) const override;
    bool getValue() const override;
    void setValue(bool value) const override;
    bool supportsPullDown() const override { return false; }
    bool setupPWM(int) const override { return false; }
    void setPWMValue(int) const override {}
    bool supportPWM() const override { return false; }

    // Detects the expander and numbers its pins from base.
    static void Init(int32_t base);
    static const PinCapabilities& getPinByName(const std::string& name);
    static const PinCapabilities& getPinByGPIO(int number);
    static const PinCapabilities& getPinByUART(const std::string& name);
    static void getPinNames(std::vector<std::string>& names);

private:
    int index() const { return (int)kernelGpio - base; }
    bool onPortB() const { return index() >= 8; }
    uint8_t bit() const { return (uint8_t)(1u << (index() % 8)); }
};

class NullMCP23x17GPIOPinCapabilities : public MCP23x17PinCapabilities {
public:
    NullMCP23x17GPIOPinCapabilities() : MCP23x17PinCapabilities("-none-", 0, 0) {}
    const PinCapabilities* ptr() const override { return nullptr; }
};

extern const NullMCP23x17GPIOPinCapabilities NULL_WP_INSTANCE;
