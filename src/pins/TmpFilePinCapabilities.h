#pragma once

#include "PinCapabilities.h"

// A virtual pin whose level is the existence of a file, so other processes (or a person with a shell) can read and
// change it. Usable where there is no GPIO hardware.
class TmpFilePinCapabilities : public PinCapabilitiesFluent<TmpFilePinCapabilities> {
public:
    TmpFilePinCapabilities(const std::string& n, uint32_t kernelGpioNumber);

    // "/tmp/GPIO-" followed by the pin's name.
    std::string file;

    int configPin(const std::string& mode, bool directionOut) const override;
    bool getValue() const override;
    void setValue(bool value) const override;
    bool supportsPullUp() const override { return false; }
    bool supportsPullDown() const override { return false; }
    bool supportsGpiod() const override { return false; }
    bool setupPWM(int) const override { return false; }
    void setPWMValue(int) const override {}
    bool supportPWM() const override { return false; }
};

class NullTmpFilePinCapabilities : public TmpFilePinCapabilities {
public:
    NullTmpFilePinCapabilities() : TmpFilePinCapabilities("-none-", 0) {}
    const PinCapabilities* ptr() const override { return nullptr; }
};

extern const NullTmpFilePinCapabilities NULL_TMPFILE_INSTANCE;

// Twenty file-backed pins, "TF-1" to "TF-20" with GPIO numbers 1 to 20.
class TmpFilePinProvider : public PinCapabilitiesProvider {
public:
    void Init() override;
    const PinCapabilities& getPinByName(const std::string& name) override;
    const PinCapabilities& getPinByGPIO(int number) override;
    const PinCapabilities& getPinByUART(const std::string& name) override;
    std::vector<std::string> getPinNames() override;
};
