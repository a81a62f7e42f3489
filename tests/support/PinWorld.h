#pragma once

#include <memory>
#include <string>

#include "FakeMCP23S17.h"
#include "TestSupport.h"
#include "pins/PinCapabilities.h"

// One board for a whole test program (pins are made once per process): a temporary root holding the device-tree
// model (none when model is empty), an MCP23S17 on SPI channel 0 as given, fresh BCM283x registers, and the pin
// registry initialised with the provider.
class PinWorld {
public:
    PinWorld(const std::string& model, FakeMCP23S17::Bus bus, std::unique_ptr<PinCapabilitiesProvider> provider);
    ~PinWorld();

    TempDir root;
    // Never destroyed: the pin layer's SPI port outlives every test object and is closed at exit.
    FakeMCP23S17& expander;

private:
    std::unique_ptr<PinCapabilitiesProvider> provider;
};

// The Raspberry Pi provider as tests make it: a Pi when the test root's model says so. The recorder stands in for the
// peripheral library in every test program, so nothing is mapped either way.
std::unique_ptr<PinCapabilitiesProvider> TestRootPiProvider();
