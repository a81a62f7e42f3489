#pragma once

#include <string>

// Which Raspberry Pi a board is, from the model its device tree names ("Raspberry Pi 4 Model B Rev 1.4").

// The model text of /proc/device-tree/model (up to its NUL), empty when the board has none. Read from the real
// system, never through a test root: what follows from it may map this machine's physical memory.
std::string ReadBoardModel();

// The model names a Raspberry Pi of any kind.
bool IsRaspberryPiModel(const std::string& model);

// The model is one whose peripherals libbcm2835 (1.71) maps where they are: the BCM2835, BCM2836, BCM2837 and
// BCM2711 boards. Newer models (Pi 5, Compute Module 5, Pi 500) and any model not in the table are not.
bool Bcm2835LibrarySupports(const std::string& model);
