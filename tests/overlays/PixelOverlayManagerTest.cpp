#include <gtest/gtest.h>

#include "overlays/PixelOverlayManager.h"

TEST(PixelOverlayManager, EmptyRegistryComposesNothing) {
    PixelOverlayManager::INSTANCE.Initialize();
    EXPECT_EQ(PixelOverlayManager::INSTANCE.getModel("Matrix"), nullptr);
    EXPECT_FALSE(PixelOverlayManager::INSTANCE.hasActiveOverlays());
    uint8_t frame[3] = {1, 2, 3};
    PixelOverlayManager::INSTANCE.doOverlays(frame);
    EXPECT_EQ(frame[0] + frame[1] + frame[2], 6);
}

TEST(PixelOverlayManager, MapColor) {
    std::pair<const char*, int> cases[] = {{"#FF0000", 0xFF0000},
                                           {"#00ff80", 0x00FF80},
                                           {"0x0000FF", 0x0000FF},
                                           {"16711680", 0xFF0000},
                                           {"#1FF0000", 0xFF0000},
                                           {"red", 0},
                                           {"#", 0},
                                           {"", 0},
                                           {"#12zz", 0}};
    for (auto& [text, colour] : cases)
        EXPECT_EQ(PixelOverlayManager::mapColor(text), colour) << text;
}

TEST(PixelOverlayModel, ChannelsCountFromZero) {
    Json::Value config;
    config["Name"] = "Tree";
    config["StartChannel"] = 101;
    config["ChannelCount"] = 300;
    PixelOverlayModel model(config);
    EXPECT_EQ(model.getName(), "Tree");
    EXPECT_EQ(model.getStartChannel(), 100);
    EXPECT_EQ(model.getChannelCount(), 300);
}
