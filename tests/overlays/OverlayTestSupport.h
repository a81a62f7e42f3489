#pragma once

// Models registered with the overlay manager under names no other test process uses, a settable clock and a pump
// for the periodic effect updates.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <Magick++.h>
#include <json/json.h>

#include "overlays/PixelOverlayManager.h"

// Text and images need the image library set up once per process, as the daemon does at start-up.
// Its signal handlers stay out, as in the daemon.
inline const bool imageLibraryReady =
    (MagickLib::InitializeMagickEx(nullptr, MAGICK_OPT_NO_SIGNAL_HANDER, nullptr), true);

// Shared-memory names are machine-wide: every name carries the test process's id.
inline std::string uniqueName(const std::string& base) {
    return base + "-" + std::to_string(getpid());
}

inline Json::Value channelModel(const std::string& name, int start, int count, int strings, int strands,
                                const std::string& orientation = "horizontal", const std::string& corner = "TL",
                                int perNode = 3) {
    Json::Value c;
    c["Name"] = name;
    c["Type"] = "Channel";
    c["StartChannel"] = start;
    c["ChannelCount"] = count;
    c["StringCount"] = strings;
    c["StrandsPerString"] = strands;
    c["Orientation"] = orientation;
    c["StartCorner"] = corner;
    c["ChannelCountPerNode"] = perNode;
    return c;
}

inline Json::Value rectangleModel(const std::string& name, int width, int height) {
    Json::Value c;
    c["Name"] = name;
    c["Type"] = "Rectangle";
    c["Width"] = width;
    c["Height"] = height;
    return c;
}

// The model's channel of pixel (x, y), component j; -1 when unmapped.
inline int channelOf(const PixelOverlayModel& m, int x, int y, int j = 0) {
    uint32_t ch = m.getChannelMap()[((size_t)y * m.getWidth() + x) * 3 + j];
    return ch == PixelOverlayModel::UNMAPPED ? -1 : (int)ch;
}

inline std::vector<int> pixelAt(const PixelOverlayModel& m, int x, int y) {
    int r = -1, g = -1, b = -1;
    m.getPixelValue(x, y, r, g, b);
    return {r, g, b};
}

class OverlayFixture : public ::testing::Test {
protected:
    void SetUp() override {
        PixelOverlayManager::INSTANCE.setClock([this] { return now; });
    }
    void TearDown() override {
        PixelOverlayManager::INSTANCE.Shutdown();
        PixelOverlayManager::INSTANCE.setClock(nullptr);
    }

    PixelOverlayModel* add(const Json::Value& config) {
        EXPECT_TRUE(PixelOverlayManager::INSTANCE.addModel(config)) << config.toStyledString();
        return PixelOverlayManager::INSTANCE.getModel(config["Name"].asString());
    }
    // Moves the clock on and runs whatever periodic update is due.
    void advance(int ms) {
        now += ms;
        PixelOverlayManager::INSTANCE.runDueUpdates(now);
    }

    int64_t now = 100000;
};
