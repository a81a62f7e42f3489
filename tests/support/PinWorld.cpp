/*
 * Builds the board in a fixed order: files under the temporary root, then QLX_ROOT, then fresh
 * registers and the SPI backend, with InitGPIO last so that it finds all of them in place.
 */
#include "PinWorld.h"

#include <bcm2835_recorder.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "SystemRoot.h"
#include "common.h"
#include "pins/PiGPIOPinCapabilities.h"

PinWorld::PinWorld(const std::string& model, FakeMCP23S17::Bus bus, std::unique_ptr<PinCapabilitiesProvider> p)
    : expander(*new FakeMCP23S17(bus)), provider(std::move(p)) {
    std::filesystem::create_directories(root.path() + "/proc/device-tree");
    std::filesystem::create_directories(root.path() + "/tmp");
    // The model file gets a closing NUL byte, as device-tree strings have; TestRootPiProvider cuts
    // the text there.
    if (!model.empty())
        WriteWholeFile(root.path() + "/proc/device-tree/model", model + std::string(1, '\0'));
    // Read once per process by the fixed-path seam, so it is set before the first pin touches a path.
    setenv("QLX_ROOT", root.path().c_str(), 1);
    if (SystemRootPath("/tmp") != root.path() + "/tmp")
        throw std::logic_error("fixed paths were used before the pin world was made");
    bcm2835rec::reset(true);
    SPIUtils::SetBackend(&expander);
    PinCapabilities::InitGPIO("QLXTEST", provider.get());
}

PinWorld::~PinWorld() {
    SPIUtils::SetBackend(nullptr);
}

std::unique_ptr<PinCapabilitiesProvider> TestRootPiProvider() {
    return std::make_unique<PiGPIOPinProvider>([] {
        std::string model = GetFileContents(SystemRootPath("/proc/device-tree/model"));
        // Without a NUL, find() gives npos and substr() keeps the whole text, so both forms of the
        // file work.
        return model.substr(0, model.find('\0'));
    });
}
