/*
 * Gives the program one entry point to its GPIO pins, whichever hardware they sit on. InitGPIO
 * records the platform's provider, builds the pins of the kernel's GPIO chips and then initialises
 * the provider. Lookups by name or number search the gpiod pins first and ask the provider only
 * when that finds nothing, so a gpiod pin hides a provider pin of the same name or number.
 */
#include "PinCapabilities.h"

#include <gpiod.h>

#include <deque>

#include "GPIODCapabilities.h"
#include "log.h"

const NoPinCapabilities NULL_PIN_INSTANCE("-none-", 0);

namespace {

// Filled once at start-up before other threads run, read-only afterwards.
std::deque<GPIODCapabilities> GPIOD_PINS;
NoPinCapabilitiesProvider NO_PROVIDER;
// Not owned: the provider passed to InitGPIO has to outlive the lookups. While this is null,
// provider() answers NO_PROVIDER.
PinCapabilitiesProvider* PIN_PROVIDER = nullptr;

std::vector<GPIOChipInfo> listChips() {
    std::vector<GPIOChipInfo> chips;
    try {
        // The order has to be kept, as MakeGPIODPins numbers lines cumulatively: after a first
        // chip of 54 lines, the second starts at 54. If listing throws midway, the chips found so
        // far are still returned.
        for (const gpiod::chip& chip : gpiod::make_chip_iter())
            chips.push_back({chip.label(), chip.num_lines()});
    } catch (const std::exception& e) {
        LogWarn(QLXLogger::INSTANCE.GPIO, "Could not list the GPIO chips: %s\n", e.what());
    }
    return chips;
}

bool chipZeroOpens() {
    try {
        gpiod::chip chip("0", gpiod::chip::OPEN_BY_NUMBER);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

PinCapabilitiesProvider& provider() {
    return PIN_PROVIDER ? *PIN_PROVIDER : NO_PROVIDER;
}

} // namespace

// -1 marks a PRU, PWM or I2C function as absent; toJSON leaves such fields out.
PinCapabilities::PinCapabilities(const std::string& n, uint32_t kernelGpioNumber)
    : name(n), kernelGpio(kernelGpioNumber), gpioChip(0), gpioLine(kernelGpioNumber), pru(-1), pruPin(-1), pwm(-1),
      subPwm(-1), i2cBus(-1) {}

Json::Value PinCapabilities::toJSON() const {
    // The expander's null pin is also named "-none-", so it too gives a null JSON value.
    if (name.empty() || name == NULL_PIN_INSTANCE.name)
        return Json::Value();
    Json::Value result;
    result["pin"] = name;
    result["gpio"] = kernelGpio;
    result["gpioChip"] = gpioChip;
    result["gpioLine"] = gpioLine;
    if (pru != -1) {
        result["pru"] = pru;
        result["pruPin"] = pruPin;
    }
    if (pwm != -1) {
        result["pwm"] = pwm;
        result["subPwm"] = subPwm;
    }
    if (i2cBus != -1)
        result["i2c"] = i2cBus;
    if (!uart.empty())
        result["uart"] = uart;
    result["supportsPullUp"] = supportsPullUp();
    result["supportsPullDown"] = supportsPullDown();
    return result;
}

void PinCapabilities::InitGPIO(const std::string& processName, PinCapabilitiesProvider* platformProvider) {
    GPIODCapabilities::PROCESS_NAME = processName;
    PIN_PROVIDER = platformProvider ? platformProvider : &NO_PROVIDER;
    // Version "1.6.3" becomes 106. It is set before the provider's Init because line requests and
    // the pull support answers depend on it.
    GPIODCapabilities::gpiodVersion = GPIODCapabilities::parseVersion(gpiod_version_string());
    // The empty check keeps a repeated call from replacing pins that callers already hold by
    // reference.
    if (chipZeroOpens() && GPIOD_PINS.empty())
        GPIOD_PINS = MakeGPIODPins(listChips());
    PIN_PROVIDER->Init();
}

const PinCapabilities& PinCapabilities::getPinByName(const std::string& name) {
    const PinCapabilities* pin = FindPinByName(GPIOD_PINS, name);
    return pin ? *pin : provider().getPinByName(name);
}

const PinCapabilities& PinCapabilities::getPinByGPIO(int number) {
    const PinCapabilities* pin = FindPinByGPIO(GPIOD_PINS, number);
    return pin ? *pin : provider().getPinByGPIO(number);
}

const PinCapabilities& PinCapabilities::getPinByUART(const std::string& name) {
    return provider().getPinByUART(name);
}

std::vector<std::string> PinCapabilities::getPinNames() {
    std::vector<std::string> names = provider().getPinNames();
    // Names come in the opposite order to the lookups: the provider's first, then the gpiod pins'.
    AppendPinNames(GPIOD_PINS, names);
    return names;
}

void PinCapabilities::SetMultiPinValue(const std::vector<const PinCapabilities*>& pins, int value) {
    // Pins are set one after another in list order, not at the same instant; null entries are
    // skipped and any nonzero value means high.
    for (const PinCapabilities* pin : pins) {
        if (pin)
            pin->setValue(value != 0);
    }
}
