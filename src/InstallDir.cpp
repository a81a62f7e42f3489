// The installation and media directories, apart from the settings store so that tools without it find them too.
#include <unistd.h>

#include <string>

#include "common.h"
#include "log.h"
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

const char* const DEFAULT_MEDIA_DIR = "/home/qlx/media";

// The folder the installation's media_root.txt names; the file is written back trimmed, or made when missing.
std::string readMediaDir() {
    std::string path = getQLXDDir("/www/media_root.txt");
    std::string raw = FileExists(path) ? GetFileContents(path) : std::string();
    std::string dir = raw;
    TrimWhiteSpace(dir);
    if (dir.empty())
        dir = DEFAULT_MEDIA_DIR;
    if (raw != dir && !PutFileContents(path, dir))
        LogWarn(QLXLogger::INSTANCE.Settings, "Couldn't write media directory to %s\n", path.c_str());
    return dir;
}

} // namespace

std::string getQLXDDir(const std::string& suffix) {
    static const std::string dir = readInstallDir();
    return dir + suffix;
}

std::string getQLXMediaDir(const std::string& suffix) {
    static const std::string dir = readMediaDir();
    return dir + suffix;
}
