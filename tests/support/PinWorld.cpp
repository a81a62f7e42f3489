#include "PinWorld.h"

#include <bcm2835_recorder.h>

#include <filesystem>

#include "RootPrefix.h"

PinWorld::PinWorld(const std::string& model, FakeMCP23S17::Bus bus, std::unique_ptr<PinCapabilitiesProvider> p)
    : expander(*new FakeMCP23S17(bus)), provider(std::move(p)) {
    std::filesystem::create_directories(root.path() + "/proc/device-tree");
    std::filesystem::create_directories(root.path() + "/tmp");
    if (!model.empty())
        WriteWholeFile(root.path() + "/proc/device-tree/model", model + std::string(1, '\0'));
    SetRootPrefix(root.path());
    bcm2835rec::reset(true);
    SPIUtils::SetBackend(&expander);
    PinCapabilities::InitGPIO("QLXTEST", provider.get());
}

PinWorld::~PinWorld() {
    SPIUtils::SetBackend(nullptr);
    SetRootPrefix("");
}
