#pragma once

#include <string>
#include <vector>

// The argument vector that starts argv[0] with the arguments after it. A cross build's tests run under user-mode
// emulation with no binfmt registration, so a program built for the target (named by a path) has to be started
// through the same emulator; everything else, and every program in a native build, is started as it is.
std::vector<std::string> TargetCommand(std::vector<std::string> argv);

// The strings as the null-terminated array that exec and posix_spawn take; it points into `strings`, which must
// outlive it.
std::vector<char*> NullTerminated(std::vector<std::string>& strings);
