// The installation directory, apart from the settings store so that tools without it find their installation too.
#include <unistd.h>

#include <string>

#include "settings.h"

namespace {

constexpr size_t MAX_EXE_PATH = 2047;

// The parent of the directory that holds the running program.
std::string readInstallDir() {
    char buf[MAX_EXE_PATH + 1];
    ssize_t n = readlink("/proc/self/exe", buf, MAX_EXE_PATH);
    std::string dir = n > 0 ? std::string(buf, (size_t)n) : std::string();
    for (int i = 0; i < 2; i++) {
        size_t slash = dir.rfind('/');
        if (slash != std::string::npos)
            dir.erase(slash);
    }
    return dir;
}

} // namespace

std::string getQLXDDir(const std::string& suffix) {
    static const std::string dir = readInstallDir();
    return dir + suffix;
}
