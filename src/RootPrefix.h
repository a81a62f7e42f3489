#pragma once

#include <string>

// Fixed absolute paths of the machine (/proc, /sys, /tmp, /boot …) are reached through one prefix, so tests can run
// inside a temporary tree and never touch the machine. The prefix is empty on a real system.
void SetRootPrefix(const std::string& prefix);
std::string GetRootPrefix();

// The prefix followed by the absolute path.
std::string RootPath(const std::string& absolutePath);
