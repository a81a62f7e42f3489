#pragma once

#include <array>
#include <deque>
#include <string>
#include <vector>

#include <gpiod.hpp>

#include "PinCapabilities.h"

// One line of a GPIO character device, requested through libgpiod on its first configPin.
class GPIODCapabilities : public PinCapabilitiesFluent<GPIODCapabilities> {
public:
    GPIODCapabilities(const std::string& n, uint32_t kernelGpioNumber)
        : PinCapabilitiesFluent<GPIODCapabilities>(n, kernelGpioNumber) {}

    int configPin(const std::string& mode, bool directionOut) const override;
    bool getValue() const override;
    void setValue(bool value) const override;
    bool supportsPullUp() const override { return gpiodVersion > 104; }
    bool supportsPullDown() const override { return gpiodVersion > 104; }
    bool setupPWM(int) const override { return false; }
    void setPWMValue(int) const override {}
    bool supportPWM() const override { return false; }
    bool isGPIOD() const override { return true; }

    // Libgpiod's request type of the line's current request (2 input, 3 output); 0 while unrequested.
    int requestType() const { return lastRequestType; }

    // The request configPin makes for a mode and direction.
    static gpiod::line_request makeRequest(const std::string& mode, bool directionOut);
    // "major.minor[.patch]" as major * 100 + minor; empty text gives 0.
    static int parseVersion(const std::string& versionText);

    // Libgpiod version as major * 100 + minor; 0 until InitGPIO runs.
    static int gpiodVersion;
    // Consumer label of every line request.
    static std::string PROCESS_NAME;

private:
    mutable gpiod::chip* chip = nullptr;
    mutable gpiod::line line;
    mutable int lastRequestType = 0;
};

// Chip handles by chip number, opened on first need and closed at exit.
class GPIOChipHolder {
public:
    static constexpr int CHIP_COUNT = 15;
    static GPIOChipHolder INSTANCE;

    // Throws when the chip cannot be opened or the number is beyond the holder.
    gpiod::chip& getChip(int number);

private:
    std::array<gpiod::chip, CHIP_COUNT> chips;
};

struct GPIOChipInfo {
    std::string label;
    unsigned int numLines;
};

// The gpiod pins of the chips, given in libgpiod's iteration order.
std::deque<GPIODCapabilities> MakeGPIODPins(const std::vector<GPIOChipInfo>& chips);
