/*
 * Offers the Raspberry Pi's header pins, driven through libbcm2835, and passes other lookups on to
 * the PiFace pins and their expander. Init fills the header pin list only after the board model is
 * accepted and the library has initialised; otherwise the list stays empty, so lookups hand out no
 * pin that would touch unmapped registers. configPin selects a pin's function, after which the
 * value and PWM methods act directly on the registers.
 */
#include "PiGPIOPinCapabilities.h"

#include <bcm2835.h>

#include <deque>

#include "PiFacePinCapabilities.h"
#include "log.h"

namespace {

// Function select codes.
constexpr uint8_t FUNCTION_INPUT = 0;
constexpr uint8_t FUNCTION_OUTPUT = 1;
constexpr uint8_t FUNCTION_PWM = 2; // alternate function 5
constexpr uint8_t FUNCTION_DPI = 6; // alternate function 2
// Pull control codes.
constexpr uint8_t PULL_OFF = 0;
constexpr uint8_t PULL_DOWN = 1;
constexpr uint8_t PULL_UP = 2;
// Global to the PWM block, so every setupPWM sets it again.
constexpr uint32_t PWM_CLOCK_DIVIDER = 8;

// In pwm, subPwm and i2cBus, -1 means the pin has none; 0 is a valid channel and bus, so tests
// have to compare with -1 or the sign.
struct HeaderPin {
    const char* name;
    uint8_t gpio;
    int8_t pwm;
    int8_t subPwm;
    int8_t i2cBus;
};

constexpr HeaderPin HEADER_PINS[] = {
    {"P1-3", 2, -1, -1, 1},    {"P1-5", 3, -1, -1, 1},    {"P1-7", 4, -1, -1, -1},   {"P1-8", 14, -1, -1, -1},
    {"P1-10", 15, -1, -1, -1}, {"P1-11", 17, -1, -1, -1}, {"P1-12", 18, 0, 0, -1},   {"P1-13", 27, 1, 0, -1},
    {"P1-15", 22, -1, -1, -1}, {"P1-16", 23, -1, -1, -1}, {"P1-18", 24, -1, -1, -1}, {"P1-19", 10, -1, -1, -1},
    {"P1-21", 9, -1, -1, -1},  {"P1-22", 25, -1, -1, -1}, {"P1-23", 11, -1, -1, -1}, {"P1-24", 8, -1, -1, -1},
    {"P1-26", 7, -1, -1, -1},  {"P1-27", 0, -1, -1, 0},   {"P1-28", 1, -1, -1, 0},   {"P1-29", 5, -1, -1, -1},
    {"P1-31", 6, -1, -1, -1},  {"P1-32", 12, 0, 0, -1},   {"P1-33", 13, -1, -1, -1}, {"P1-35", 19, 1, 0, -1},
    {"P1-36", 16, -1, -1, -1}, {"P1-37", 26, -1, -1, -1}, {"P1-38", 20, -1, -1, -1}, {"P1-40", 21, -1, -1, -1},
};

std::deque<PiGPIOPinCapabilities> PI_PINS;

// Modes other than the two pull modes answer PULL_OFF, plain "gpio" included.
uint8_t pullFor(const std::string& mode) {
    if (mode == "gpio_pu")
        return PULL_UP;
    return mode == "gpio_pd" ? PULL_DOWN : PULL_OFF;
}

} // namespace

int PiGPIOPinCapabilities::configPin(const std::string& mode, bool directionOut) const {
    uint8_t pin = (uint8_t)kernelGpio;
    if (mode == "pwm") {
        // A pin without a PWM channel keeps its present function.
        if (pwm != -1)
            bcm2835_gpio_fsel(pin, FUNCTION_PWM);
    } else if (mode == "dpi") {
        // Unlike the gpio modes, "dpi" ignores directionOut and leaves the pull setting as it was.
        bcm2835_gpio_fsel(pin, FUNCTION_DPI);
    } else if (mode != "uart") {
        bcm2835_gpio_fsel(pin, directionOut ? FUNCTION_OUTPUT : FUNCTION_INPUT);
        // The pull is written for both directions, so configuring "gpio" also removes a pull left
        // by an earlier "gpio_pu".
        bcm2835_gpio_set_pud(pin, pullFor(mode));
    }
    return 0;
}

bool PiGPIOPinCapabilities::getValue() const {
    return bcm2835_gpio_lev((uint8_t)kernelGpio) != 0;
}

void PiGPIOPinCapabilities::setValue(bool value) const {
    if (value)
        bcm2835_gpio_set((uint8_t)kernelGpio);
    else
        bcm2835_gpio_clr((uint8_t)kernelGpio);
}

bool PiGPIOPinCapabilities::setupPWM(int range) const {
    if (pwm < 0)
        return true;
    // The arguments 0 and 1 select balanced rather than mark-space output and enable the channel.
    bcm2835_pwm_set_mode((uint8_t)pwm, 0, 1);
    bcm2835_pwm_set_clock(PWM_CLOCK_DIVIDER);
    bcm2835_pwm_set_range((uint8_t)pwm, (uint32_t)range);
    // Starting at 0 keeps the output inactive until setPWMValue gives a value. That value counts
    // against the range: with range 1000, 250 is active a quarter of the time.
    bcm2835_pwm_set_data((uint8_t)pwm, 0);
    return true;
}

void PiGPIOPinCapabilities::setPWMValue(int value) const {
    // The data belongs to the channel, not the pin: P1-12 and P1-32 both carry channel 0, so a
    // value set through either replaces the other's.
    if (pwm >= 0)
        bcm2835_pwm_set_data((uint8_t)pwm, (uint32_t)value);
}

PiGPIOPinProvider::PiGPIOPinProvider(ModelSource model) : boardModel(std::move(model)) {}

void PiGPIOPinProvider::Init() {
    // Only the models the library knows have their peripherals where it maps them: on any other it would write to
    // whatever memory sits at the address it guesses.
    std::string model = boardModel();
    // Stays empty only when all three checks pass. The chain stops at the first failure, so
    // bcm2835_init, which maps the registers, is not called on a rejected model.
    std::string unavailable;
    if (!RaspberryPiModel::IsRaspberryPi(model))
        unavailable = "this is not a Raspberry Pi";
    else if (!RaspberryPiModel::Bcm2835LibrarySupports(model))
        unavailable = "libbcm2835 does not support the " + model +
                      "; its pins are the lines of the kernel's GPIO character devices (named <chip label>-<line>)";
    else if (!bcm2835_init())
        unavailable = "bcm2835_init() failed (no access to the peripheral registers)";
    if (!unavailable.empty()) {
        LogErr(QLXLogger::INSTANCE.GPIO, "Raspberry Pi header pins unavailable: %s\n", unavailable.c_str());
    } else {
        for (const HeaderPin& p : HEADER_PINS)
            PI_PINS.push_back(PiGPIOPinCapabilities(p.name, p.gpio).setPwm(p.pwm, p.subPwm).setI2C(p.i2cBus));
    }
    // Runs even when the header pins are unavailable, since the expander is detected separately
    // over SPI.
    PiFacePinCapabilities::Init();
}

const PinCapabilities& PiGPIOPinProvider::getPinByName(const std::string& name) {
    const PinCapabilities* pin = FindPinByName(PI_PINS, name);
    return pin ? *pin : PiFacePinCapabilities::getPinByName(name);
}

const PinCapabilities& PiGPIOPinProvider::getPinByGPIO(int number) {
    // Header pins win over the PiFace and expander pins; a number unknown to all of them ends at
    // the expander's null pin.
    const PinCapabilities* pin = FindPinByGPIO(PI_PINS, number);
    return pin ? *pin : PiFacePinCapabilities::getPinByGPIO(number);
}

const PinCapabilities& PiGPIOPinProvider::getPinByUART(const std::string& name) {
    // The header table sets no UART names, so there is no list to search here.
    return PiFacePinCapabilities::getPinByUART(name);
}

std::vector<std::string> PiGPIOPinProvider::getPinNames() {
    std::vector<std::string> names;
    AppendPinNames(PI_PINS, names);
    PiFacePinCapabilities::getPinNames(names);
    return names;
}
