#pragma once

#include "PinCapabilities.h"

// One of the eight input/output pairs of a PiFace board, whose MCP23S17 drives port A as outputs and reads port B
// as inputs with pull-ups: reading the pin reads the input, writing it drives the output.
class PiFacePinCapabilities : public PinCapabilitiesFluent<PiFacePinCapabilities> {
public:
    PiFacePinCapabilities(const std::string& n, uint32_t kernelGpioNumber, const PinCapabilities& input,
                          const PinCapabilities& output)
        : PinCapabilitiesFluent<PiFacePinCapabilities>(n, kernelGpioNumber), inputPin(input), outputPin(output) {}

    const PinCapabilities& inputPin;
    const PinCapabilities& outputPin;

    int configPin(const std::string& mode, bool directionOut) const override;
    bool getValue() const override { return inputPin.getValue(); }
    void setValue(bool value) const override { outputPin.setValue(value); }
    bool supportsPullDown() const override { return false; }
    bool setupPWM(int) const override { return false; }
    void setPWMValue(int) const override {}
    bool supportPWM() const override { return false; }

    // Initialises the expander (pins 216..231) and, when it is there, builds the PiFace pins on it.
    static void Init();
    static const PinCapabilities& getPinByName(const std::string& name);
    static const PinCapabilities& getPinByGPIO(int number);
    static const PinCapabilities& getPinByUART(const std::string& name);
    // Appends the expander's pin names, then the PiFace pin names.
    static void getPinNames(std::vector<std::string>& names);
};
