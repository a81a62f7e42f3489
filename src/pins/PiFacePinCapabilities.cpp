/*
 * Joins the expander's port A outputs and port B inputs of the same bit into pairs and offers each
 * pair as one pin. Init brings up the expander first, because the pairs hold references to its
 * pins. Lookups try the pairs and pass what they don't find on to the expander, whose own pins
 * stay reachable by name and number.
 */
#include "PiFacePinCapabilities.h"

#include <deque>

#include "MCP23x17PinCapabilities.h"

namespace {

constexpr int EXPANDER_BASE = 216;
constexpr int PAIR_COUNT = 8;
// Visible PiFace pins are numbered 200..207, hidden ones (found only by number) 208..215.
constexpr int VISIBLE_OFFSET = 16;
constexpr int HIDDEN_OFFSET = 8;

// Deques keep their elements in place as they grow, so references handed out by the lookups stay
// valid.
std::deque<PiFacePinCapabilities> PIFACE_PINS;
std::deque<PiFacePinCapabilities> PIFACE_PINS_HIDDEN;

} // namespace

void PiFacePinCapabilities::Init() {
    MCP23x17PinCapabilities::Init(EXPANDER_BASE);
    // A null pin at the first number means the expander was not detected; both lists then stay
    // empty.
    if (!MCP23x17PinCapabilities::getPinByGPIO(EXPANDER_BASE).ptr())
        return;
    // i = 218 joins output 218 (port A bit 2) and input 226 (port B bit 2) as PiFace-3, numbered
    // 202 and, in the hidden list, 210.
    for (int i = EXPANDER_BASE; i < EXPANDER_BASE + PAIR_COUNT; i++) {
        const PinCapabilities& output = MCP23x17PinCapabilities::getPinByGPIO(i);
        output.configPin("gpio", true);
        const PinCapabilities& input = MCP23x17PinCapabilities::getPinByGPIO(i + PAIR_COUNT);
        input.configPin("gpio_pu", false);
        std::string name = "PiFace-" + std::to_string(i - EXPANDER_BASE + 1);
        PIFACE_PINS.emplace_back(name, i - VISIBLE_OFFSET, input, output);
        PIFACE_PINS_HIDDEN.emplace_back(name, i - HIDDEN_OFFSET, input, output);
    }
}

const PinCapabilities& PiFacePinCapabilities::getPinByName(const std::string& name) {
    const PinCapabilities* pin = FindPinByName(PIFACE_PINS, name);
    return pin ? *pin : MCP23x17PinCapabilities::getPinByName(name);
}

const PinCapabilities& PiFacePinCapabilities::getPinByGPIO(int number) {
    const PinCapabilities* pin = FindPinByGPIO(PIFACE_PINS, number);
    if (!pin)
        pin = FindPinByGPIO(PIFACE_PINS_HIDDEN, number);
    return pin ? *pin : MCP23x17PinCapabilities::getPinByGPIO(number);
}

const PinCapabilities& PiFacePinCapabilities::getPinByUART(const std::string& name) {
    return MCP23x17PinCapabilities::getPinByUART(name);
}

void PiFacePinCapabilities::getPinNames(std::vector<std::string>& names) {
    MCP23x17PinCapabilities::getPinNames(names);
    AppendPinNames(PIFACE_PINS, names);
}

// For an input the mode decides the pull-up again, so "gpio" switches off the one Init turned on.
int PiFacePinCapabilities::configPin(const std::string& mode, bool directionOut) const {
    // The outputs were configured by Init.
    if (mode != "pwm" && mode != "uart" && !directionOut)
        inputPin.configPin(mode, false);
    return 0;
}
