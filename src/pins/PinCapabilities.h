#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

class PinCapabilitiesProvider;

// One GPIO pin of any board kind. Pins are made once at start-up, handed out by reference and live until the program
// ends; a lookup that finds nothing answers a null pin whose ptr() is null.
class PinCapabilities {
public:
    PinCapabilities(const std::string& n, uint32_t kernelGpioNumber);
    virtual ~PinCapabilities() = default;

    std::string name;
    uint32_t kernelGpio;
    uint8_t gpioChip;
    uint32_t gpioLine;
    int8_t pru;
    int8_t pruPin;
    int8_t pwm;
    int8_t subPwm;
    int8_t i2cBus;
    std::string uart;

    virtual Json::Value toJSON() const;

    // mode: "gpio", "gpio_pu", "gpio_pd", "pwm", "dpi" or "uart"; answers 0.
    virtual int configPin(const std::string& mode, bool directionOut) const = 0;

    virtual bool supportsPullUp() const { return true; }
    virtual bool supportsPullDown() const { return true; }
    // True when the line may be requested through libgpiod by (gpioChip, gpioLine).
    virtual bool supportsGpiod() const { return true; }

    virtual bool getValue() const = 0;
    virtual void setValue(bool value) const = 0;

    virtual bool setupPWM(int range) const = 0;
    virtual void setPWMValue(int value) const = 0;
    virtual bool supportPWM() const = 0;
    virtual uint32_t getPWMRegisterAddress() const { return 0; }

    virtual const PinCapabilities* ptr() const { return this; }
    virtual bool isGPIOD() const { return false; }

    static void InitGPIO(const std::string& processName, PinCapabilitiesProvider* provider);
    static const PinCapabilities& getPinByName(const std::string& name);
    static const PinCapabilities& getPinByGPIO(int number);
    static const PinCapabilities& getPinByUART(const std::string& name);
    static std::vector<std::string> getPinNames();
    static void SetMultiPinValue(const std::vector<const PinCapabilities*>& pins, int value);

    // Asks the status display program to release (enable false) or take back (enable true) its I2C bus.
    static void enableOledScreen(int bus, bool enable);
};

// Chainable setters for building pin tables in one expression.
template <class T> class PinCapabilitiesFluent : public PinCapabilities {
public:
    PinCapabilitiesFluent(const std::string& n, uint32_t kernelGpioNumber) : PinCapabilities(n, kernelGpioNumber) {}

    T& setPRU(int8_t unit, int8_t pin) {
        pru = unit;
        pruPin = pin;
        return self();
    }
    T& setPwm(int8_t channel, int8_t subChannel) {
        pwm = channel;
        subPwm = subChannel;
        return self();
    }
    T& setI2C(int8_t bus) {
        i2cBus = bus;
        return self();
    }
    T& setUART(const std::string& signal) {
        uart = signal;
        return self();
    }
    T& setGPIO(uint8_t chip, uint32_t line) {
        gpioChip = chip;
        gpioLine = line;
        return self();
    }

private:
    T& self() { return static_cast<T&>(*this); }
};

// The null pin: configuring and driving it does nothing, reading it answers false.
class NoPinCapabilities : public PinCapabilitiesFluent<NoPinCapabilities> {
public:
    NoPinCapabilities(const std::string& n, uint32_t kernelGpioNumber)
        : PinCapabilitiesFluent<NoPinCapabilities>(n, kernelGpioNumber) {}

    int configPin(const std::string&, bool) const override { return 0; }
    bool getValue() const override { return false; }
    void setValue(bool) const override {}
    bool setupPWM(int) const override { return false; }
    void setPWMValue(int) const override {}
    bool supportPWM() const override { return false; }
    const PinCapabilities* ptr() const override { return nullptr; }
};

extern const NoPinCapabilities NULL_PIN_INSTANCE;

// A platform's pin set; a failed lookup answers a null pin of the provider's choosing.
class PinCapabilitiesProvider {
public:
    virtual ~PinCapabilitiesProvider() = default;

    virtual void Init() = 0;
    virtual const PinCapabilities& getPinByName(const std::string& name) = 0;
    virtual const PinCapabilities& getPinByGPIO(int number) = 0;
    virtual const PinCapabilities& getPinByUART(const std::string& name) = 0;
    virtual std::vector<std::string> getPinNames() = 0;
};

class NoPinCapabilitiesProvider : public PinCapabilitiesProvider {
public:
    void Init() override {}
    const PinCapabilities& getPinByName(const std::string&) override { return NULL_PIN_INSTANCE; }
    const PinCapabilities& getPinByGPIO(int) override { return NULL_PIN_INSTANCE; }
    const PinCapabilities& getPinByUART(const std::string&) override { return NULL_PIN_INSTANCE; }
    std::vector<std::string> getPinNames() override { return {}; }
};

// Lookups over one pin kind's list: the first match, or null.
template <class List> const PinCapabilities* FindPinByName(const List& pins, const std::string& name) {
    for (const auto& pin : pins) {
        if (pin.name == name)
            return &pin;
    }
    return nullptr;
}

template <class List> const PinCapabilities* FindPinByGPIO(const List& pins, int number) {
    for (const auto& pin : pins) {
        if (number >= 0 && pin.kernelGpio == (uint32_t)number)
            return &pin;
    }
    return nullptr;
}

template <class List> void AppendPinNames(const List& pins, std::vector<std::string>& names) {
    for (const auto& pin : pins)
        names.push_back(pin.name);
}
