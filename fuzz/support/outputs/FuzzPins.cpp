// The output configuration target drives no pins: every name finds the null pin.
#include "pins/PinCapabilities.h"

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
