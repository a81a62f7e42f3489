#pragma once

#include <string>
#include <vector>

// Serial and USB outputs open whatever device their configuration names. A target that builds them from fuzzed
// configurations first gives itself a mount namespace whose /dev holds only null, zero, random, urandom and the
// named serial ports, each a pseudo-terminal whose other side the target holds: no device of the machine is
// reachable.
void IsolateFuzzDevices(const std::vector<std::string>& serialPorts);

// Reads and drops what the outputs wrote to the serial ports, so the next input finds them empty.
void DrainFuzzSerialPorts();
