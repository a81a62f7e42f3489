#pragma once

#include <functional>

#include "PinCapabilities.h"
#include "RaspberryPiModel.h"

// A GPIO pin of the Raspberry Pi's 40-pin header, named after its header position and driven through the BCM283x
// peripheral registers; its GPIO number is also its BCM pin number.
class PiGPIOPinCapabilities : public PinCapabilitiesFluent<PiGPIOPinCapabilities> {
public:
    PiGPIOPinCapabilities(const std::string& n, uint32_t kernelGpioNumber)
        : PinCapabilitiesFluent<PiGPIOPinCapabilities>(n, kernelGpioNumber) {}

    int configPin(const std::string& mode, bool directionOut) const override;
    bool getValue() const override;
    void setValue(bool value) const override;
    bool setupPWM(int range) const override;
    void setPWMValue(int value) const override;
    bool supportPWM() const override { return pwm != -1; }
};

// The Raspberry Pi's pins: the header pins, then the PiFace board's and its expander's. The header pins are driven
// through Debian's libbcm2835, which the programs link; their tests link a recorder of it in its place.
class PiGPIOPinProvider : public PinCapabilitiesProvider {
public:
    // Answers the board's model, from which Init decides whether the peripheral library may map the registers.
    using ModelSource = std::function<std::string()>;
    // The library maps physical memory (/dev/mem as root), so the product asks the real system, never a test root.
    explicit PiGPIOPinProvider(ModelSource model = RaspberryPiModel::ReadOwn);

    void Init() override;
    const PinCapabilities& getPinByName(const std::string& name) override;
    const PinCapabilities& getPinByGPIO(int number) override;
    const PinCapabilities& getPinByUART(const std::string& name) override;
    std::vector<std::string> getPinNames() override;

private:
    ModelSource boardModel;
};
