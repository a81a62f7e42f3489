#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "settings.h"

// A system tree of its own for cape tests: sysfs files of I2C bus 1, a fake "i2cdetect" on PATH and
// a tools folder. Fixed paths are prefixed with one root per process, and the media folder is the throwaway
// installation's, so every test starts by emptying both.
class CapeWorld : public testing::Test {
protected:
    void SetUp() override;

    static std::string root();
    static std::string path(const std::string& absolute) { return root() + absolute; }
    static std::string media(const std::string& relative) { return getQLXMediaDir("/" + relative); }
    static std::string bus(const std::string& file) { return path("/sys/bus/i2c/devices/i2c-1/" + file); }

    // Writes a container described as in tests/cape/capecontainer.py to the path.
    static void writeContainer(const std::string& file, const std::string& description);
    // Makes the fake i2cdetect report an answering EEPROM at 0x50 (or nothing).
    static void eepromAnswers(bool answers);
    // The I2C waits are skipped unless a test puts this back.
    static std::function<void()> realI2CWait;

    static std::string read(const std::string& file);
    static bool exists(const std::string& file);
    static void write(const std::string& file, const std::string& contents);
};

// What the code under test prints while the function runs (an exception passes through, the capture ended).
template <typename F> std::string printedBy(F&& f) {
    testing::internal::CaptureStdout();
    try {
        f();
    } catch (...) {
        fflush(stdout);
        testing::internal::GetCapturedStdout();
        throw;
    }
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}
