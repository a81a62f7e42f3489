/*
 * Runs a pixel overlay model whose output is a frame buffer display, using a device kept in
 * memory. The fixture registers one display of 8 by 4 at 24 bits, and with a pixel size of 2 a
 * model of 4 by 2 covers it. A test adds the model, runs the manager's overlays and then polls the
 * device, since the picture may arrive after the call returns.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "MemoryFrameBufferDevice.h"
#include "OverlayTestSupport.h"
#include "TestSupport.h"
#include "overlays/PixelOverlayModelFB.h"

namespace {

class ScreenModel : public OverlayFixture {
protected:
    void SetUp() override {
        OverlayFixture::SetUp();
        dev.addFBDev("/dev/fb1", 8, 4, 24);
        FrameBufferDevice::SetDevice(&dev);
    }
    // The base teardown runs while the device is still installed. The global pointer is cleared
    // afterwards because dev is a member and dies with the fixture.
    void TearDown() override {
        OverlayFixture::TearDown();
        FrameBufferDevice::SetDevice(nullptr);
    }

    Json::Value screenConfig(const std::string& device) {
        Json::Value c = rectangleModel(uniqueName("Screen"), 8, 4);
        c["Type"] = "FB";
        c["Device"] = device;
        c["PixelSize"] = 2;
        return c;
    }

    bool waitFor(const std::function<bool()>& done) {
        // Polls for about ten seconds, 2000 times 5 ms. The condition is evaluated again at the
        // end, so it has to stay true once met.
        for (int i = 0; i < 2000 && !done(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    }

    MemoryFrameBufferDevice dev;
};

// What the 8x4 display at 24 bits shows for a 4x2 model enlarged twice.
std::vector<uint8_t> enlarged(const std::vector<uint8_t>& rgb) {
    // Screen pixel (5, 3) takes model pixel (2, 1), number 1 * 4 + 2 = 6, so its three bytes are
    // rgb[20], rgb[19], rgb[18]: the display holds the components in reverse order.
    std::vector<uint8_t> out(8 * 4 * 3);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++)
            for (int c = 0; c < 3; c++)
                out[(y * 8 + x) * 3 + c] = rgb[((y / 2) * 4 + x / 2) * 3 + 2 - c];
    return out;
}

TEST_F(ScreenModel, PixelsFromAnotherProcessReachTheScreenNotTheChannels) {
    Json::Value c = screenConfig("fb1");
    c["ChannelCountPerNode"] = 4;
    PixelOverlayModel* m = add(c);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(dynamic_cast<PixelOverlayModelFB*>(m)->getFrameBuffer(), nullptr);
    EXPECT_EQ(m->getChannelsPerNode(), 3);
    EXPECT_EQ(m->getChannelCount(), 4 * 2 * 3);
    m->setState(PixelOverlayState::Enabled);

    std::vector<uint8_t> rgb(4 * 2 * 3);
    for (size_t i = 0; i < rgb.size(); i++)
        rgb[i] = (uint8_t)(i * 10 + 5);
    memcpy(m->getOverlayBuffer(), rgb.data(), rgb.size());
    m->setOverlayBufferDirty(true);
    std::vector<uint8_t> frame(1024, 0);
    PixelOverlayManager::INSTANCE.doOverlays(frame.data());
    EXPECT_TRUE(waitFor([&] { return dev.screen("/dev/fb1") == enlarged(rgb); }));
    EXPECT_EQ(frame, std::vector<uint8_t>(1024, 0));

    // With a child region the display is redrawn on every frame, changed or not.
    int pans = (int)dev.calls().size();
    m->setChildState("child", PixelOverlayState::Enabled, 0, 0, 1, 1);
    m->setState(PixelOverlayState::Disabled);
    // Each redraw is awaited before the next frame is run, so the exact count pans + i can be
    // observed.
    for (int i = 1; i <= 3; i++) {
        PixelOverlayManager::INSTANCE.doOverlays(frame.data());
        EXPECT_TRUE(waitFor([&] { return (int)dev.calls().size() == pans + i; })) << i;
    }
}

TEST_F(ScreenModel, WithoutItsDisplayTheModelIsInert) {
    LogCapture log;
    Json::Value c = screenConfig("fb9");
    PixelOverlayModel* m = add(c);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(dynamic_cast<PixelOverlayModelFB*>(m)->getFrameBuffer(), nullptr);
    EXPECT_NE(log.Text().find("Error initialzing underlying FrameBuffer for Pixel Overlay Model '" +
                              c["Name"].asString() + "'"),
              std::string::npos);
    m->fill(1, 2, 3);
    m->setState(PixelOverlayState::Enabled);
    std::vector<uint8_t> frame(1024, 0);
    PixelOverlayManager::INSTANCE.doOverlays(frame.data());
    EXPECT_EQ(frame, std::vector<uint8_t>(1024, 0));
    EXPECT_EQ(pixelAt(*m, 3, 1), (std::vector<int>{1, 2, 3}));
}

} // namespace
