#pragma once

#include <string>

// Pin access by kernel GPIO number for the local command socket. Modes are "Output", "Input" and "SoftPWM",
// matched exactly.

// Configures the pin; 0 on success, 1 for an unknown mode or a pin without PWM in "SoftPWM".
int SetupExtGPIO(int gpio, const std::string& mode);
// Drives or reads the pin: the level in "Input", 0 after setting it otherwise, -1 for an unknown mode.
int ExtGPIO(int gpio, const std::string& mode, int value);
