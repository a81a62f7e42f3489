#include "GPIODCapabilities.h"

#include <set>
#include <stdexcept>

#include "log.h"

namespace {

constexpr int FIRST_BIAS_VERSION = 104; // bias flags arrived after libgpiod 1.4

// Chip labels whose lines get no gpiod pins: the boards' own pins come from their platform provider.
const std::set<std::string> PLATFORM_IGNORES = {
    "pinctrl-bcm2835", "pinctrl-bcm2711", "raspberrypi-exp-gpio", "brcmvirt-gpio",
    "gpio-0-31",       "gpio-32-63",      "gpio-64-95",           "gpio-96-127",
};

// The chip's label, or its label and the next free letter when another chip already uses it.
std::string uniqueLabel(const std::string& label, std::set<std::string>& used) {
    std::string candidate = label;
    for (char suffix = 'b'; used.count(candidate); suffix++)
        candidate = label + suffix;
    used.insert(candidate);
    return candidate;
}

} // namespace

int GPIODCapabilities::gpiodVersion = 0;
std::string GPIODCapabilities::PROCESS_NAME = "QLXD";
GPIOChipHolder GPIOChipHolder::INSTANCE;

gpiod::chip& GPIOChipHolder::getChip(int number) {
    if (number < 0 || number >= CHIP_COUNT)
        throw std::out_of_range("GPIO chip number beyond the holder");
    gpiod::chip& chip = chips[number];
    if (!chip)
        chip.open(std::to_string(number), gpiod::chip::OPEN_BY_NUMBER);
    return chip;
}

gpiod::line_request GPIODCapabilities::makeRequest(const std::string& mode, bool directionOut) {
    gpiod::line_request request;
    request.consumer = PROCESS_NAME;
    if (directionOut) {
        request.request_type = gpiod::line_request::DIRECTION_OUTPUT;
        return request;
    }
    request.request_type = gpiod::line_request::DIRECTION_INPUT;
    if (gpiodVersion > FIRST_BIAS_VERSION) {
        if (mode == "gpio_pu")
            request.flags = gpiod::line_request::FLAG_BIAS_PULL_UP;
        else if (mode == "gpio_pd")
            request.flags = gpiod::line_request::FLAG_BIAS_PULL_DOWN;
        else
            request.flags = gpiod::line_request::FLAG_BIAS_DISABLE;
    }
    return request;
}

int GPIODCapabilities::parseVersion(const std::string& versionText) {
    if (versionText.empty())
        return 0;
    size_t firstDot = versionText.find('.');
    int major = std::atoi(versionText.substr(0, firstDot).c_str());
    int minor = firstDot == std::string::npos ? 0 : std::atoi(versionText.substr(firstDot + 1).c_str());
    return major * 100 + minor;
}

int GPIODCapabilities::configPin(const std::string& mode, bool directionOut) const {
    try {
        if (!chip) {
            gpiod::chip& held = GPIOChipHolder::INSTANCE.getChip(gpioChip);
            line = held.get_line(gpioLine);
            chip = &held;
        }
        gpiod::line_request request = makeRequest(mode, directionOut);
        // Only a change of direction re-requests the line; a new bias alone keeps the old one.
        if (request.request_type != lastRequestType) {
            if (line.is_requested())
                line.release();
            lastRequestType = 0;
            line.request(request, 1);
            lastRequestType = request.request_type;
        }
    } catch (const std::exception& e) {
        LogWarn(QLXLogger::INSTANCE.GPIO, "Could not configure GPIO line %s: %s\n", name.c_str(), e.what());
    }
    return 0;
}

bool GPIODCapabilities::getValue() const {
    try {
        return line.get_value() != 0;
    } catch (const std::exception&) {
        return false;
    }
}

void GPIODCapabilities::setValue(bool value) const {
    try {
        line.set_value(value ? 1 : 0);
    } catch (const std::exception&) {
        // an unconfigured line cannot be driven; callers configure first
    }
}

std::deque<GPIODCapabilities> MakeGPIODPins(const std::vector<GPIOChipInfo>& chips) {
    std::deque<GPIODCapabilities> pins;
    std::set<std::string> usedLabels;
    uint32_t base = 0;
    for (size_t index = 0; index < chips.size(); index++) {
        const GPIOChipInfo& chip = chips[index];
        // Chips beyond the holder get no pins; ignored ones still count towards the numbers of later chips.
        if (!PLATFORM_IGNORES.count(chip.label) && index < (size_t)GPIOChipHolder::CHIP_COUNT) {
            std::string label = uniqueLabel(chip.label, usedLabels);
            for (unsigned int i = 0; i < chip.numLines; i++)
                pins.emplace_back(label + "-" + std::to_string(i), base + i).setGPIO((uint8_t)index, i);
        }
        base += chip.numLines;
    }
    return pins;
}
