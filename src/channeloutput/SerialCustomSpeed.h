#pragma once

#include <string>

// Sets an arbitrary speed (both directions) through the kernel's termios2 interface. Kept apart from serialutil.cpp
// because the kernel's terminal structures clash with the C library's. Logs and answers false on failure.
bool SerialSetCustomSpeed(int fd, int speed, const std::string& device);
