/*
 * Stands in for GPIO pins with files: a pin is high while its file exists, and setting it creates
 * or removes that file. Init fills one shared deque, and the lookups search it and fall back to
 * the shared null pin, so they find nothing until Init has run.
 */
#include "TmpFilePinCapabilities.h"

#include <unistd.h>

#include <deque>

#include "SystemRoot.h"
#include "common.h"

const NullTmpFilePinCapabilities NULL_TMPFILE_INSTANCE;

namespace {

constexpr int TMPFILE_PIN_COUNT = 20;

// The lookups hand out references into this container; a deque keeps them valid when emplace_back
// adds more pins.
std::deque<TmpFilePinCapabilities> TMPFILE_PINS;

} // namespace

TmpFilePinCapabilities::TmpFilePinCapabilities(const std::string& n, uint32_t kernelGpioNumber)
    : PinCapabilitiesFluent<TmpFilePinCapabilities>(n, kernelGpioNumber), file("/tmp/GPIO-" + n) {}

int TmpFilePinCapabilities::configPin(const std::string&, bool) const {
    // Mode and direction are ignored. Configuring removes the file, so a pin starts low even if
    // another process had set it high.
    setValue(false);
    return 0;
}

bool TmpFilePinCapabilities::getValue() const {
    return FileExists(SystemRootPath(file));
}

void TmpFilePinCapabilities::setValue(bool value) const {
    // Failures are left to the next getValue, which reports what the file system holds.
    if (value)
        Touch(SystemRootPath(file));
    else
        unlink(SystemRootPath(file).c_str());
}

void TmpFilePinProvider::Init() {
    for (int n = 1; n <= TMPFILE_PIN_COUNT; n++)
        TMPFILE_PINS.emplace_back("TF-" + std::to_string(n), n);
}

const PinCapabilities& TmpFilePinProvider::getPinByName(const std::string& name) {
    const PinCapabilities* pin = FindPinByName(TMPFILE_PINS, name);
    return pin ? *pin : NULL_TMPFILE_INSTANCE;
}

const PinCapabilities& TmpFilePinProvider::getPinByGPIO(int number) {
    const PinCapabilities* pin = FindPinByGPIO(TMPFILE_PINS, number);
    return pin ? *pin : NULL_TMPFILE_INSTANCE;
}

const PinCapabilities& TmpFilePinProvider::getPinByUART(const std::string&) {
    return NULL_TMPFILE_INSTANCE;
}

std::vector<std::string> TmpFilePinProvider::getPinNames() {
    std::vector<std::string> names;
    AppendPinNames(TMPFILE_PINS, names);
    return names;
}
