#include "GPIOManager.h"

#include <algorithm>
#include <climits>

#include "log.h"
#include "pins/PinCapabilities.h"

namespace {

// SoftPWM values of 0 to 100 span this range.
const int PWM_RANGE = 10000;
const int PWM_STEP = 100;

QLXLoggerInstance& gpioLog() {
    return QLXLogger::INSTANCE.GPIO;
}

} // namespace

int SetupExtGPIO(int gpio, const std::string& mode) {
    const PinCapabilities& pin = PinCapabilities::getPinByGPIO(gpio);
    if (mode == "Output" || mode == "Input") {
        bool output = mode == "Output";
        LogDebug(gpioLog(), "GPIO %d set to %s mode\n", gpio, mode.c_str());
        pin.configPin("gpio", output);
        return 0;
    }
    if (mode == "SoftPWM") {
        LogDebug(gpioLog(), "GPIO %d set to SoftPWM mode\n", gpio);
        if (pin.supportPWM()) {
            pin.setupPWM(PWM_RANGE);
            return 0;
        }
        LogDebug(gpioLog(), "GPIO %d does not support PWM\n", gpio);
        return 1;
    }
    LogDebug(gpioLog(), "GPIO %d invalid mode %s\n", gpio, mode.c_str());
    return 1;
}

int ExtGPIO(int gpio, const std::string& mode, int value) {
    const PinCapabilities& pin = PinCapabilities::getPinByGPIO(gpio);
    if (mode == "Output") {
        pin.setValue(value != 0);
        return 0;
    }
    if (mode == "Input")
        return pin.getValue() ? 1 : 0;
    if (mode == "SoftPWM") {
        // The value comes from outside; its product must not overflow.
        long long scaled = std::clamp((long long)value * PWM_STEP, (long long)INT_MIN, (long long)INT_MAX);
        pin.setPWMValue((int)scaled);
        return 0;
    }
    LogDebug(gpioLog(), "GPIO %d invalid mode %s\n", gpio, mode.c_str());
    return -1;
}
