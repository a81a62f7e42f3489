// The output configuration target drives no real pins: every name finds the null pin, and GPIO 0 to 31 are pins
// that take every call and do nothing (the even ones can do PWM), so the bus outputs get past their pin checks.
#include "pins/PinCapabilities.h"

namespace {

class QuietPin : public PinCapabilitiesFluent<QuietPin> {
public:
    explicit QuietPin(uint32_t gpio) : PinCapabilitiesFluent<QuietPin>("GPIO" + std::to_string(gpio), gpio) {}
    int configPin(const std::string&, bool) const override { return 0; }
    bool getValue() const override { return false; }
    void setValue(bool) const override {}
    bool setupPWM(int) const override { return supportPWM(); }
    void setPWMValue(int) const override {}
    bool supportPWM() const override { return kernelGpio % 2 == 0; }
};

} // namespace

PinCapabilities::PinCapabilities(const std::string& n, uint32_t kernelGpioNumber)
    : name(n), kernelGpio(kernelGpioNumber), gpioChip(0), gpioLine(kernelGpioNumber), pru(-1), pruPin(-1), pwm(-1),
      subPwm(-1), i2cBus(-1) {}

Json::Value PinCapabilities::toJSON() const {
    return Json::Value();
}

const NoPinCapabilities NULL_PIN_INSTANCE("-none-", 0);

const PinCapabilities& PinCapabilities::getPinByName(const std::string&) {
    return NULL_PIN_INSTANCE;
}

const PinCapabilities& PinCapabilities::getPinByGPIO(int number) {
    static const std::vector<QuietPin> pins = [] {
        std::vector<QuietPin> all;
        for (uint32_t gpio = 0; gpio < 32; gpio++)
            all.emplace_back(gpio);
        return all;
    }();
    return number >= 0 && number < (int)pins.size() ? pins[number] : (const PinCapabilities&)NULL_PIN_INSTANCE;
}
