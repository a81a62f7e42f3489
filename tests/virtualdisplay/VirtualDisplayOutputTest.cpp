/*
 * Checks the output that draws its canvas into a pixel overlay model, from finding or making the
 * model to the bytes on a screen. Init takes the model by name, or makes one called "FB - " plus
 * the device when given a device and a size. SendData then paints the mapped pixels into the
 * model, and the overlay manager lays it over a frame. The screens live in memory and the fixture
 * removes the models after each test, so a model does not pass from one test to the next.
 */
#include <gtest/gtest.h>

#include <Magick++.h>

#include <vector>

#include "Sequence.h"
#include "VirtualDisplayTestSupport.h"
#include "channeloutput/VirtualDisplayOutput.h"
#include "overlays/PixelOverlayModelFB.h"

namespace {

using VirtualDisplayScreen = ScreenFixture;

// The lower-case keys are those of the output's own configuration; the models added directly to
// the manager use capitalised ones.
Json::Value AutoModel(const std::string& device, int width, int height) {
    Json::Value c;
    c["device"] = device;
    c["width"] = width;
    c["height"] = height;
    return c;
}

// "FB - fb1" is 64x32 in every test that makes it: a test running beside this one in another process may hold the
// model's shared memory, which must keep its size.
TEST_F(VirtualDisplayScreen, MakesTheDevicesModelOnceAndUsesItAsItIs) {
    WriteMap("16,12\n5,5,0,3,RGB\n");
    VirtualDisplayOutput first(0, 3), second(0, 3);
    ASSERT_EQ(first.Init(AutoModel("/dev/fb1", 64, 32)), 1);
    auto* m = dynamic_cast<PixelOverlayModelFB*>(PixelOverlayManager::INSTANCE.getModel("FB - fb1"));
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->getFrameBuffer(), nullptr);
    EXPECT_EQ(m->getFrameBuffer()->pixelSize, 1);
    EXPECT_EQ(std::make_pair(m->getWidth(), m->getHeight()), std::make_pair(64, 32));
    EXPECT_EQ(m->getState(), PixelOverlayState(PixelOverlayState::Enabled));
    Json::Value config;
    m->toJson(config);
    EXPECT_EQ(config["Device"], "fb1");
    EXPECT_EQ(config["autoCreated"], true);

    // The same device without its /dev/ prefix leads to the same model, and the 8x8 asked for here
    // does not resize it.
    ASSERT_EQ(second.Init(AutoModel("fb1", 8, 8)), 1);
    EXPECT_EQ(PixelOverlayManager::INSTANCE.getModel("FB - fb1"), m);
    EXPECT_EQ(m->getWidth(), 64);
}

TEST_F(VirtualDisplayScreen, ModelNamesAndTheirErrors) {
    WriteMap("16,12\n5,5,0,3,RGB\n");
    addScreenModel(uniqueName("Named"), "fb2", 16, 12);
    Json::Value noPixels;
    noPixels["Name"] = uniqueName("NoPixels");
    noPixels["Type"] = "Rectangle";
    noPixels["Width"] = 0;
    noPixels["Height"] = 4;
    ASSERT_TRUE(PixelOverlayManager::INSTANCE.addModel(noPixels));
    Json::Value missingHeight = AutoModel("fb1", 16, 12);
    missingHeight.removeMember("height");
    Json::Value bothNames;
    // modelName is taken before ModelName: were "nothing" used, Init would fail for this case.
    bothNames["ModelName"] = "nothing";
    bothNames["modelName"] = uniqueName("Named");
    struct Case {
        Json::Value config;
        int result;
        std::string log;
    } cases[] = {
        {bothNames, 1, ""},
        {Json::Value(Json::objectValue), 0, "Empty Pixel Overlay Model name"},
        {missingHeight, 0, "Empty Pixel Overlay Model name"},
        {AutoModel("fb1", 0, 12), 0, "Empty Pixel Overlay Model name"},
        {AutoModel("/dev/", 16, 12), 0, "Empty Pixel Overlay Model name"},
        {Json::Value(Json::objectValue), 0, "Invalid Pixel Overlay Model: 'unknown'"},
        // Pixels are written into the model unchecked: one without pixels cannot take a canvas.
        {Json::Value(Json::objectValue), 0, "has no pixels"},
    };
    // These two cases are filled in by index, so a case inserted before them in the table shifts
    // the numbers.
    cases[5].config["modelName"] = "unknown";
    cases[6].config["ModelName"] = uniqueName("NoPixels");
    for (const Case& c : cases) {
        LogCapture log;
        VirtualDisplayOutput out(0, 3);
        EXPECT_EQ(out.Init(c.config), c.result) << c.config.toStyledString();
        // The empty text of the first case is found in any log, so there only the result counts.
        EXPECT_NE(log.Text().find(c.log), std::string::npos) << c.log;
    }
    // None of the refused device configurations left a model behind.
    EXPECT_EQ(PixelOverlayManager::INSTANCE.getModel("FB - fb1"), nullptr);
}

TEST_F(VirtualDisplayScreen, PaintsPixelsAndClippedNeighboursOverTheBackground) {
    Magick::InitializeMagick(nullptr);
    int status = -1;
    RunCapture("gm convert -size 16x12 xc:'rgb(40,80,120)' '" + BackgroundImages() + "/screen.png'", &status);
    ASSERT_EQ(status, 0);
    // The second pixel sits on the right edge; the third reads past the channel buffer from this output's start.
    WriteMap("16,12\n5,5,0,3,RGB\n15,5,3,3,RGB\n1,1,8388600,3,RGB\n");
    // The model has the layout's size, so the scale is 1 and layout (5, 5) lands on row 12 - 5 - 1
    // = 6.
    PixelOverlayModel* m = addScreenModel(uniqueName("Screen"), "fb2", 16, 12);
    ASSERT_NE(m, nullptr);
    Json::Value config;
    config["modelName"] = uniqueName("Screen");
    config["backgroundFilename"] = "screen.png";
    config["backgroundBrightness"] = 100;
    VirtualDisplayOutput out(10, 6);
    ASSERT_EQ(out.Init(config), 1);
    const std::vector<int> background{40, 80, 120};
    // The background is in the model right after Init, before any channel data is sent.
    EXPECT_EQ(pixelAt(*m, 5, 6), background);

    std::pair<int, int> range;
    out.GetRequiredChannelRanges([&](int first, int last) { range = {first, last}; });
    // Map channels count from the output's start: 0 to 5 become 10 to 15. The third pixel would
    // begin at 10 + 8388600 = 8388610, past the buffer's 8388608 channels, and must not widen the
    // range.
    EXPECT_EQ(range, std::make_pair(10, 15));

    std::vector<unsigned char> channels(64, 0);
    const unsigned char lit[] = {200, 100, 4, 8, 16, 240};
    std::copy(std::begin(lit), std::end(lit), channels.begin() + 10);
    // SendData expects a pointer already moved to the output's first channel.
    out.SendData(channels.data() + 10);
    struct {
        int x, y;
        std::vector<int> rgb;
    } want[] = {
        {5, 6, {200, 100, 4}}, {4, 6, {150, 75, 3}},  {6, 6, {150, 75, 3}},  {5, 5, {150, 75, 3}},
        {5, 7, {150, 75, 3}},  {15, 6, {8, 16, 240}}, {14, 6, {6, 12, 180}}, {15, 5, {6, 12, 180}},
        {15, 7, {6, 12, 180}}, {0, 7, background}, // (16, 6) is off the model, not the start of the next row
        {0, 0, background},    {1, 10, background},
    };
    // Neighbours get three quarters of the colour, so 8, 16, 240 becomes 6, 12, 180. (1, 10) is
    // where the third pixel would have been and keeps the background.
    for (const auto& w : want)
        EXPECT_EQ(pixelAt(*m, w.x, w.y), w.rgb) << w.x << "," << w.y;

    // The model is laid over the frame, which draws it on its screen (blue, green, red at 24 bits).
    std::vector<uint8_t> frame(QLXD_MAX_CHANNELS, 0);
    PixelOverlayManager::INSTANCE.doOverlays(frame.data());
    std::vector<uint8_t> shown(16 * 12 * 3);
    for (int y = 0; y < 12; y++)
        for (int x = 0; x < 16; x++)
            for (int c = 0; c < 3; c++)
                shown[(y * 16 + x) * 3 + c] = (uint8_t)pixelAt(*m, x, y)[2 - c];
    // Polled for up to about ten seconds, so the screen need not be drawn by the time doOverlays
    // returns.
    EXPECT_TRUE(waitFor([&] { return dev.screen("/dev/fb2") == shown; }));
}

} // namespace
