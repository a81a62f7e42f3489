#pragma once

#include <string>

// Writes the IPv4 address, netmask and default gateway of the named interface as dotted text into the buffers
// (each at least 16 bytes; a null buffer skips that value). Defaults stand in for what cannot be found: "127.0.0.1",
// "255.255.255.255" and an empty gateway. Always returns 0.
int GetInterfaceAddress(const char* interfaceName, char* address, char* netmask, char* gateway);

// The name of the local interface whose IPv4 address text equals address, or an empty name.
std::string FindInterfaceForIP(const std::string& address);
