/*
 * Builds a throwaway system for the cape tests: a temporary root named by QLX_ROOT, stub commands
 * in its bin folder, and plain files in place of the i2c bus. SetUp empties and refills it, so it
 * can run again within a test. The helpers then place containers, EEPROM answers and files in it.
 */
#include "CapeWorld.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "SystemRoot.h"
#include "TestSupport.h"
#include "cape/CapeInfo.h"

namespace fs = std::filesystem;

std::function<void()> CapeWorld::realI2CWait;

std::string CapeWorld::root() {
    // One root per process, shared by the tests that run in it.
    static TempDir dir;
    return dir.path();
}

void CapeWorld::SetUp() {
    setenv("QLX_ROOT", root().c_str(), 1);
    // The root is read once per process: a path taken before this point would name the machine's own files.
    if (SystemRootPath("/tmp") != root() + "/tmp")
        abort();
    // Kept from the first run, so repeated SetUps don't pile up the stub folder in PATH.
    static const std::string systemPath = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (root() + "/bin:" + systemPath).c_str(), 1);
    for (const std::string& top : {root(), getQLXMediaDir()})
        for (const auto& entry : fs::directory_iterator(top))
            fs::remove_all(entry.path());
    for (const char* dir : {"/tmp", "/bin", "/sbin", "/boot", "/sys/bus/i2c/devices/i2c-1", "/opt/qlx/capes/pi/strings",
                            "/opt/qlx-vendor"})
        fs::create_directories(root() + dir);
    for (const char* dir : {"/tmp", "/config"})
        fs::create_directories(getQLXMediaDir(dir));
    write(bus("new_device"), "");
    write(bus("delete_device"), "");
    write(path("/bin/i2cdetect"), "#!/bin/sh\ncat \"" + root() + "/i2c-answer\" 2>/dev/null\n");
    chmod(path("/bin/i2cdetect").c_str(), 0755);
    eepromAnswers(false);
    // Static because i2cWait is already the empty function from the second run on.
    static const std::function<void()> realWait = CapeInfo::i2cWait;
    realI2CWait = realWait;
    CapeInfo::i2cWait = [] {};
}

void CapeWorld::writeContainer(const std::string& file, const std::string& description) {
    std::string descFile = root() + "/container.json";
    write(descFile, description);
    int status = -1;
    RunCapture("python3 " QLX_SOURCE_DIR "/tests/cape/capecontainer.py '" + descFile + "' '" + file + "'", &status);
    // ASSERT_EQ returns from this function alone; the calling test runs on, marked as failed.
    ASSERT_EQ(status, 0);
}

void CapeWorld::eepromAnswers(bool answers) {
    write(root() + "/i2c-answer", answers ? "50: 50\n" : "50: --\n");
}

std::string CapeWorld::read(const std::string& file) {
    return ReadWholeFile(file);
}

bool CapeWorld::exists(const std::string& file) {
    struct stat st;
    // lstat doesn't follow links, so a dangling link exists too.
    return lstat(file.c_str(), &st) == 0;
}

void CapeWorld::write(const std::string& file, const std::string& contents) {
    fs::create_directories(fs::path(file).parent_path());
    WriteWholeFile(file, contents);
}
