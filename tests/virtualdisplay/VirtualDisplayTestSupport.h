#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "MemoryFrameBufferDevice.h"
#include "TestSupport.h"
#include "overlays/PixelOverlayManager.h"
#include "settings.h"

// Writes the layout every virtual display reads, in the throwaway installation's media directory.
inline void WriteMap(const std::string& text) {
    std::filesystem::create_directories(getQLXMediaDir("/config"));
    WriteWholeFile(getQLXMediaDir("/config") + "/virtualdisplaymap", text);
}

// The folder the background pictures are read from (the throwaway installation's media folder), made on first use.
inline std::string BackgroundImages() {
    std::string path = getQLXMediaDir("/images");
    std::filesystem::create_directories(path);
    return path;
}

// Screens that exist only in this process, and the overlay models made on them removed after each test. Shared
// memory names are machine-wide: a test that reads pixels back gives its model a name of its own.
class ScreenFixture : public testing::Test {
protected:
    void SetUp() override {
        dev.addFBDev("/dev/fb1", 128, 64, 24);
        dev.addFBDev("/dev/fb2", 64, 32, 24);
        FrameBufferDevice::SetDevice(&dev);
    }
    void TearDown() override {
        PixelOverlayManager::INSTANCE.Shutdown();
        FrameBufferDevice::SetDevice(nullptr);
    }

    static std::string uniqueName(const std::string& base) { return base + "-" + std::to_string(getpid()); }
    // A model shown on one of the screens.
    static PixelOverlayModel* addScreenModel(const std::string& name, const std::string& device, int width,
                                             int height) {
        Json::Value c;
        c["Name"] = name;
        c["Type"] = "FB";
        c["Device"] = device;
        c["Width"] = width;
        c["Height"] = height;
        EXPECT_TRUE(PixelOverlayManager::INSTANCE.addModel(c));
        return PixelOverlayManager::INSTANCE.getModel(name);
    }
    static std::vector<int> pixelAt(const PixelOverlayModel& m, int x, int y) {
        int r = -1, g = -1, b = -1;
        m.getPixelValue(x, y, r, g, b);
        return {r, g, b};
    }
    static bool waitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 2000 && !done(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    }

    MemoryFrameBufferDevice dev;
};
