/*
 * Checks the output that draws channel data on a pixel overlay model, using screens the fixture
 * simulates. Init finds the model by name, or makes one for a framebuffer device, and takes the
 * channel count from the model's size. Each frame then needs PrepData with the whole channel
 * buffer followed by SendData with the output's own first channel. The overlay manager and the
 * warnings are shared by the whole process, so the fixture restores the one and removes the other
 * after use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "Sequence.h"
#include "VirtualDisplayTestSupport.h"
#include "Warnings.h"
#include "channeloutput/FBMatrixOutput.h"
#include "overlays/PixelOverlayModelFB.h"

namespace {

class FBMatrixScreen : public ScreenFixture {
protected:
    void TearDown() override {
        // Tests switch this off on the shared manager, so it has to be turned on again for
        // whichever test runs next.
        PixelOverlayManager::INSTANCE.autoCreate = true;
        ScreenFixture::TearDown();
    }
    static Json::Value named(const std::string& model) {
        Json::Value c;
        c["modelName"] = model;
        return c;
    }
    static std::pair<int, int> range(FBMatrixOutput& out) {
        std::pair<int, int> r;
        // Keeps the last range reported, and gives 0, 0 if none is.
        out.GetRequiredChannelRanges([&](int first, int last) { r = {first, last}; });
        return r;
    }
    static bool warned(const std::string& text) {
        auto w = WarningHolder::GetWarnings();
        bool found = std::find(w.begin(), w.end(), text) != w.end();
        // Taking the warning away once looked up keeps it from satisfying a later check.
        WarningHolder::RemoveWarning(text);
        return found;
    }
};

TEST_F(FBMatrixScreen, TheModelGivesTheSizeAndTheBlockMustFitTheChannels) {
    addScreenModel(uniqueName("Matrix"), "fb2", 64, 32);
    PixelOverlayManager::INSTANCE.autoCreate = false;
    // The model needs 64 * 32 * 3 = 6144 channels. Starting 6144 below the maximum just fits; one
    // channel later the block would run over the end and Init fails.
    struct Case {
        unsigned int start;
        int result;
    } cases[] = {{100, 1}, {QLXD_MAX_CHANNELS - 6144, 1}, {QLXD_MAX_CHANNELS - 6143, 0}};
    for (const Case& c : cases) {
        // The count of 5 given here does not matter: the range checked below spans the model's
        // 6144 channels.
        FBMatrixOutput out(c.start, 5);
        EXPECT_EQ(out.Init(named(uniqueName("Matrix"))), c.result) << c.start;
        if (c.result) {
            EXPECT_EQ(range(out), std::make_pair((int)c.start, (int)c.start + 6143));
        }
    }
    // The message counts channels from 1, hence the added one.
    EXPECT_TRUE(warned("VirtualMatrix: Pixel Overlay Model '" + uniqueName("Matrix") +
                       "' of 64x32 pixels does not fit the channels from " +
                       std::to_string(QLXD_MAX_CHANNELS - 6143 + 1)));

    LogCapture log;
    FBMatrixOutput unknown(0, 3);
    EXPECT_EQ(unknown.Init(named("nothing")), 0);
    EXPECT_NE(log.Text().find("Invalid Pixel Overlay Model: 'nothing'"), std::string::npos);
    EXPECT_TRUE(warned("VirtualMatrix: Invalid Pixel Overlay Model: nothing"));
}

TEST_F(FBMatrixScreen, AutomaticScreenModelAndItsScaling) {
    // Every case makes a 64x32 model: a test running beside this one in another process may hold the model's
    // shared memory, which must keep its size.
    struct Case {
        Json::Value scaling;
        int pixelSize;
    } cases[] = {{2, 2}, {"2", 1}, {0, 1}};
    // Only a number above zero scales: 2 turns 128x64 screen pixels into a 64x32 model, while the
    // string "2" and the number 0 leave a pixel size of 1. All cases therefore report channels 0
    // to 6143.
    for (const Case& c : cases) {
        Json::Value config;
        config["device"] = "/dev/fb1";
        config["width"] = 64 * c.pixelSize;
        config["height"] = 32 * c.pixelSize;
        config["scaling"] = c.scaling;
        config["description"] = uniqueName("Auto");
        FBMatrixOutput out(0, 3);
        ASSERT_EQ(out.Init(config), 1) << c.scaling;
        auto* m = dynamic_cast<PixelOverlayModelFB*>(PixelOverlayManager::INSTANCE.getModel("FB - fb1"));
        ASSERT_NE(m, nullptr);
        ASSERT_NE(m->getFrameBuffer(), nullptr);
        EXPECT_EQ(m->getFrameBuffer()->pixelSize, c.pixelSize) << c.scaling;
        EXPECT_EQ(range(out), std::make_pair(0, 6143)) << c.scaling;
        // Removes the model so that the next case can make "FB - fb1" anew; the check at the end
        // that no such model exists relies on this too.
        PixelOverlayManager::INSTANCE.Shutdown();
    }

    // Without a scaling entry the device settings do not lead to an automatic model. Init looks
    // for a model name instead, finds none and fails.
    Json::Value noScaling;
    noScaling["device"] = "/dev/fb1";
    noScaling["width"] = 128;
    noScaling["height"] = 64;
    LogCapture log;
    FBMatrixOutput out(0, 3);
    EXPECT_EQ(out.Init(noScaling), 0);
    EXPECT_NE(log.Text().find("Empty Pixel Overlay Model name\n"), std::string::npos);
    EXPECT_TRUE(warned("VirtualMatrix: Empty Pixel Overlay Model name"));
    EXPECT_EQ(PixelOverlayManager::INSTANCE.getModel("FB - fb1"), nullptr);
}

TEST_F(FBMatrixScreen, PublishesItsChannelsAsAnOverlayModel) {
    addScreenModel(uniqueName("Small"), "fb2", 4, 2);
    // Both outputs lack a usable description, one having an empty text and the other no entry, so
    // both fall back to the name VirtualMatrix and the second gets a numbered suffix.
    FBMatrixOutput first(30, 3), second(60, 3);
    Json::Value undescribed = named(uniqueName("Small"));
    undescribed["description"] = "";
    ASSERT_EQ(first.Init(undescribed), 1);
    ASSERT_EQ(second.Init(named(uniqueName("Small"))), 1);
    PixelOverlayModel* a = PixelOverlayManager::INSTANCE.getModel("VirtualMatrix");
    PixelOverlayModel* b = PixelOverlayManager::INSTANCE.getModel("VirtualMatrix-1");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The published model covers the output's channels: 4 * 2 pixels of 3 channels are 24, from
    // start channel 30.
    EXPECT_EQ(std::make_pair(a->getStartChannel(), a->getChannelCount()), std::make_pair(30, 24));
    EXPECT_EQ(std::make_pair(b->getStartChannel(), b->getChannelCount()), std::make_pair(60, 24));
    EXPECT_EQ(std::make_pair(a->getWidth(), a->getHeight()), std::make_pair(4, 2));
    // The first pixel of the second row comes after four pixels of three channels, so its map
    // entry is 12.
    EXPECT_EQ(a->getChannelMap()[(1 * 4 + 0) * 3], 12u) << "rows from the top left";

    Json::Value described = named(uniqueName("Small"));
    described["description"] = uniqueName("Tree");
    FBMatrixOutput third(90, 3);
    ASSERT_EQ(third.Init(described), 1);
    EXPECT_NE(PixelOverlayManager::INSTANCE.getModel(uniqueName("Tree")), nullptr);
}

TEST_F(FBMatrixScreen, InvertFlipsTheRows) {
    PixelOverlayModel* m = addScreenModel(uniqueName("Rows"), "fb2", 2, 2);
    PixelOverlayManager::INSTANCE.autoCreate = false;
    std::vector<unsigned char> channels(32, 0);
    // Offsets 4 to 15 hold 1 to 12, three for each of the four pixels.
    std::iota(channels.begin() + 4, channels.begin() + 16, 1);
    for (int invert : {0, 1}) {
        Json::Value config = named(uniqueName("Rows"));
        config["invert"] = invert;
        FBMatrixOutput out(4, 12);
        ASSERT_EQ(out.Init(config), 1);
        out.PrepData(channels.data());
        out.SendData(channels.data() + 4);
        // The first pixel's values 1, 2, 3 land in the top row, or in the bottom row when
        // inverted. The last pixel's 10, 11, 12 change rows the opposite way; the columns stay as
        // they are.
        EXPECT_EQ(pixelAt(*m, 0, invert ? 1 : 0), (std::vector<int>{1, 2, 3})) << invert;
        EXPECT_EQ(pixelAt(*m, 1, invert ? 0 : 1), (std::vector<int>{10, 11, 12})) << invert;
    }
}

TEST_F(FBMatrixScreen, OnlyADisabledModelIsDrawnByTheOutput) {
    PixelOverlayModel* m = addScreenModel(uniqueName("Direct"), "fb2", 2, 1);
    PixelOverlayManager::INSTANCE.autoCreate = false;
    FBMatrixOutput out(0, 6);
    ASSERT_EQ(out.Init(named(uniqueName("Direct"))), 1);
    std::vector<unsigned char> channels = {10, 20, 30, 40, 50, 60};
    out.PrepData(channels.data());
    out.SendData(channels.data());
    // With the model disabled SendData does the drawing itself and leaves no refresh pending. The
    // screen contents are polled because they may show up slightly later.
    EXPECT_FALSE(m->needRefresh()) << "drawn at once";
    // Blue, green, red at 24 bits.
    EXPECT_TRUE(waitFor([&] { return dev.screen("/dev/fb2") == std::vector<uint8_t>{30, 20, 10, 60, 50, 40}; }));

    // Laid over the frame, the model is drawn when the overlays are.
    m->setState(PixelOverlayState::Enabled);
    out.PrepData(channels.data());
    out.SendData(channels.data());
    // The same two calls now leave the refresh pending instead of drawing.
    EXPECT_TRUE(m->needRefresh());
}

TEST_F(FBMatrixScreen, ADisabledModelOverTheChannelsGetsTheWholeBuffer) {
    // A plain model over channels 20-25 whose child region is shown: its overlay step writes at the model's own
    // channels, counted from the start of the channel buffer.
    Json::Value block;
    block["Name"] = uniqueName("Block");
    block["Type"] = "Channel";
    // The model's StartChannel counts from 1, so 21 is the offset 20 that the output is given.
    block["StartChannel"] = 21;
    block["ChannelCount"] = 6;
    block["StringCount"] = 1;
    block["StrandsPerString"] = 1;
    block["StartCorner"] = "TL";
    ASSERT_TRUE(PixelOverlayManager::INSTANCE.addModel(block));
    PixelOverlayModel* m = PixelOverlayManager::INSTANCE.getModel(uniqueName("Block"));
    m->setChildState("part", PixelOverlayState::Enabled, 0, 0, 2, 1);
    PixelOverlayManager::INSTANCE.autoCreate = false;
    FBMatrixOutput out(20, 6);
    ASSERT_EQ(out.Init(named(uniqueName("Block"))), 1);
    std::vector<unsigned char> channels(64, 0);
    std::iota(channels.begin() + 20, channels.begin() + 26, 1);
    // The whole buffer is compared, not just the six channels. If the overlay step were given a
    // pointer already moved to offset 20, it would add the model's own 20 again and write at 40 to
    // 45, which still lies inside these 64 bytes and would show up as a difference.
    std::vector<unsigned char> before = channels;
    out.PrepData(channels.data());
    out.SendData(channels.data() + 20);
    EXPECT_EQ(channels, before);
}

} // namespace
