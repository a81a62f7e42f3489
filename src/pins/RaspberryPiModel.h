#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

// Which Raspberry Pi this machine is, for the libraries that drive its peripherals through physical memory: each may
// start only on the models it knows, and the answer must come from the machine itself.
namespace RaspberryPiModel {

// Gives the board's model text as its device tree names it, e.g. "Raspberry Pi 4 Model B Rev 1.4".
using Reader = std::function<std::string()>;

// The machine's own /proc/device-tree/model up to its NUL, deliberately not through the system-root seam: a test root
// may claim a Pi, and a library started on that claim would map this machine's physical memory. Empty without a
// device tree.
std::string ReadOwn();

// The model without its revision and the device tree's trailing NULs: "Raspberry Pi 4 Model B".
std::string NameOf(const std::string& model);

// The model names a Raspberry Pi of any kind.
bool IsRaspberryPi(const std::string& model);

// The model is one of `supported` (names without revision).
bool IsOneOf(const std::string& model, std::span<const std::string_view> supported);

// The model is one whose peripherals libbcm2835 (1.71) maps where they are: the BCM2835, BCM2836, BCM2837 and
// BCM2711 boards. Newer models (Pi 5, Compute Module 5, Pi 500) and any model not in its table are not.
bool Bcm2835LibrarySupports(const std::string& model);

// Empty when `model` names one of the `supported` models; else the reason `library` must not start here.
std::string RefusalReason(const std::string& model, std::span<const std::string_view> supported,
                          const std::string& library);

} // namespace RaspberryPiModel
