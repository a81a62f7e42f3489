/*
 * Checks what the virtual displays share: reading the map, scaling it to a canvas, turning
 * channels into colours, drawing pixels and loading a background. CanvasDisplay opens the base
 * class's canvas to the tests; Load applies the settings, fixes the canvas size and then reads the
 * map written beforehand by WriteMap. Layout rows count from the bottom and canvas rows from the
 * top, so a layout y of 0 lands on the last row.
 */
#include <gtest/gtest.h>

#include <Magick++.h>

#include <cstdlib>
#include <filesystem>

#include "TestSupport.h"
#include "VirtualDisplayTestSupport.h"
#include "channeloutput/VirtualDisplayBaseOutput.h"

namespace {

// A display that shows its canvas: the caller picks the canvas size, -1 for the layout's.
class CanvasDisplay : public VirtualDisplayBaseOutput {
public:
    CanvasDisplay() : VirtualDisplayBaseOutput(0, 0) {}
    int SendData(unsigned char*) override { return 0; }
    bool Load(int w, int h, Json::Value config = Json::objectValue) {
        // Init comes first, so the size given by the caller is the one InitializePixelMap sees.
        Init(config);
        width = w;
        height = h;
        // A canvas is allocated here only for a real size. With -1 there is none yet, and the
        // layout's size decides.
        if (w > 0 && h > 0)
            virtualDisplay = (unsigned char*)calloc((size_t)w * h * bytesPerPixel, 1);
        return InitializePixelMap();
    }
    int Width() const { return width; }
    int Height() const { return height; }
    // Takes three bytes a pixel, row by row from the top, without a bounds check.
    const unsigned char* At(int x, int y) const { return virtualDisplay + 3 * (y * width + x); }
    std::pair<int, int> Range() {
        std::pair<int, int> r;
        // Keeps the last range reported, or {0, 0} if the callback is not called.
        GetRequiredChannelRanges([&](int a, int b) { r = {a, b}; });
        return r;
    }
};

// The smaller ratio wins: 1280 / 400 = 3.2 against 1024 / 300 = 3.41. The layout then fills 300 *
// 3.2 = 960 rows, and the 64 left over are split into 32 above and 32 below.
TEST(VirtualDisplayMap, ScalesAndCentresTheLayoutOnTheCanvas) {
    WriteMap("400,300\n0,0,0,3,RGB\n");
    CanvasDisplay d;
    ASSERT_TRUE(d.Load(1280, 1024));
    EXPECT_FLOAT_EQ(d.GetScale(), 3.2f);
    ASSERT_EQ(d.GetPixels().size(), 1u);
    EXPECT_EQ(d.GetPixels()[0].screenX, 0);
    EXPECT_EQ(d.GetPixels()[0].screenY, 991); // 1024 - 32 - 1
    EXPECT_EQ(d.GetPixels()[0].rOffset, 3 * 1280 * 991);
}

TEST(VirtualDisplayMap, MinusOneTakesTheLayoutSizeOnAZeroedCanvas) {
    WriteMap("800,600\n0,0,0,3,RGB\n");
    CanvasDisplay d;
    ASSERT_TRUE(d.Load(-1, -1));
    EXPECT_EQ(d.Width(), 800);
    EXPECT_EQ(d.Height(), 600);
    EXPECT_FLOAT_EQ(d.GetScale(), 1.0f);
    EXPECT_EQ(d.GetPixels()[0].screenY, 599);
    for (int i = 0; i < 800 * 600 * 3; i++)
        ASSERT_EQ(d.GetCanvas()[i], 0) << i;
}

// A map whose pixel lines are all dropped still loads; its range is {8388608, 0}, with the first
// channel behind the last. Channel 8388606 with three channels is dropped because it would end at
// 8388608, one past the last valid channel. The one-channel Red pixel at 20 still counts as three
// in the range, which therefore ends at 22.
TEST(VirtualDisplayMap, LinesKeptAndDropped) {
    struct Case {
        const char* map;
        std::vector<std::pair<int, int>> kept; // (x, channel) in order
        std::pair<int, int> range;
    } cases[] = {
        {"10,20,0,3,RGB\n10,20,3,3,RGB\n", {{10, 3}}, {3, 5}},                       // first line is a bad size line
        {"# only\n#comments\n", {}, {8388608, 0}},                                   // no pixels at all
        {"800,600\n10,20,0,3,RGB\n10,20,3,3,GRB\n", {{10, 0}}, {0, 2}},              // duplicate position: first stays
        {"800,600\n10,20,1,0,3,RGB\n10,20,2,3,3,RGB\n", {{10, 0}, {10, 3}}, {0, 5}}, // z tells them apart
        {"800,600\n\n#x\n5,5,10,4,RGBW\n6,5,20,1,Red\n", {{5, 10}, {6, 20}}, {10, 22}},
        {"800,600\n800,5,0,3,RGB\n-1,5,0,3,RGB\n5,600,0,3,RGB\n5,5,8388606,3,RGB\n5,5,-3,3,RGB\n", {}, {8388608, 0}},
        {"800,600\n5,5,0,3,#12345\n6,5,0,3,#GG0000\n7,5,0,3,#00ff80\n", {{7, 0}}, {0, 2}},
        {"800,600\n5,5,0,3\n5,5,0,3,RGB,1,2\n", {}, {8388608, 0}},
        {"0,600\n5,5,0,3,RGB\n", {{5, 0}}, {0, 2}}, // area-less size line dropped: defaults stay
    };
    for (const Case& c : cases) {
        WriteMap(c.map);
        CanvasDisplay d;
        ASSERT_TRUE(d.Load(800, 600)) << c.map;
        std::vector<std::pair<int, int>> got;
        for (const auto& p : d.GetPixels())
            got.emplace_back(p.x, p.channel);
        EXPECT_EQ(got, c.kept) << c.map;
        EXPECT_EQ(d.Range(), c.range) << c.map;
    }
}

TEST(VirtualDisplayMap, MissingMapFails) {
    // An earlier test may have left a map behind.
    std::filesystem::remove(getQLXMediaDir("/config") + "/virtualdisplaymap");
    CanvasDisplay d;
    EXPECT_FALSE(d.Load(800, 600));
}

// A white channel above zero replaces the other three: 40 gives {40, 40, 40}, while 0 leaves 10,
// 20, 30. GBR reads 1, 2, 3 as green, blue, red, hence {3, 1, 2}. Red with three channels and RGB
// with two come out black, the unknown name Purple is read as RGB, and #FF8000 needs no channels.
TEST(VirtualDisplayColor, ChannelsBecomeColours) {
    WriteMap("800,600\n"
             "0,0,0,4,RGBW\n1,0,4,4,RGBW\n2,0,8,3,GBR\n3,0,11,1,White\n4,0,12,1,Blue\n"
             "5,0,0,3,Red\n6,0,0,3,Purple\n7,0,0,2,RGB\n8,0,0,0,#FF8000\n9,0,11,1,Green\n");
    CanvasDisplay d;
    ASSERT_TRUE(d.Load(800, 600));
    unsigned char ch[16] = {10, 20, 30, 0, 10, 20, 30, 40, 1, 2, 3, 77, 99};
    struct {
        uint8_t r, g, b;
    } want[] = {{10, 20, 30}, {40, 40, 40}, {3, 1, 2}, {77, 77, 77},  {0, 0, 99},
                {0, 0, 0},    {10, 20, 30}, {0, 0, 0}, {255, 128, 0}, {0, 77, 0}};
    ASSERT_EQ(d.GetPixels().size(), 10u);
    for (size_t i = 0; i < 10; i++) {
        uint8_t r, g, b;
        VirtualDisplayBaseOutput::GetPixelRGB(d.GetPixels()[i], ch, r, g, b);
        EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({want[i].r, want[i].g, want[i].b})) << i;
    }
}

// Without a pixelSize setting, the four direct neighbours get three quarters of the colour: 200,
// 100, 4 becomes 150, 75, 3. Layout (5, 5) on ten rows is canvas row 10 - 5 - 1 = 4.
TEST(VirtualDisplayDraw, SizeTwoDimsTheNeighboursAndClipsAtTheEdge) {
    WriteMap("10,10\n5,5,0,3,RGB\n0,9,0,3,RGB\n");
    CanvasDisplay d;
    ASSERT_TRUE(d.Load(-1, -1, Json::Value(Json::objectValue)));
    unsigned char ch[3] = {200, 100, 4};
    d.DrawPixels(ch);
    auto rgb = [&](int x, int y) { return std::vector<int>(d.At(x, y), d.At(x, y) + 3); };
    std::vector<int> full{200, 100, 4}, dim{150, 75, 3};
    EXPECT_EQ(rgb(5, 4), full);
    for (auto [x, y] : {std::pair{6, 4}, {4, 4}, {5, 3}, {5, 5}})
        EXPECT_EQ(rgb(x, y), dim) << x << "," << y;
    EXPECT_EQ(rgb(0, 0), full); // layout (0, 9) on a 10-row canvas: top-left corner, neighbours clipped
    EXPECT_EQ(rgb(1, 0), dim);
    EXPECT_EQ(rgb(0, 1), dim);
}

TEST(VirtualDisplayDraw, LargerSizesDrawTheFullColourAndColourOrderMovesBytes) {
    WriteMap("10,10\n5,5,0,3,RGB\n");
    CanvasDisplay d;
    Json::Value config;
    config["pixelSize"] = 3;
    config["colorOrder"] = "BGR";
    ASSERT_TRUE(d.Load(-1, -1, config));
    unsigned char ch[3] = {200, 100, 4};
    d.DrawPixels(ch);
    // The neighbour at (6, 4) has the undimmed colour, and BGR stores its blue byte, 4, first.
    EXPECT_EQ(std::vector<int>(d.At(6, 4), d.At(6, 4) + 3), (std::vector<int>{4, 100, 200}));
}

class Background : public testing::Test {
protected:
    void SetUp() override {
        Magick::InitializeMagick(nullptr);
        images = BackgroundImages();
        // Starts at -1 so that a command that never ran is not taken for a success.
        int status = -1;
        RunCapture("gm convert -size 4x2 xc:'rgb(200,100,50)' '" + images + "/bg.png'", &status);
        ASSERT_EQ(status, 0);
        // A size line without pixels leaves nothing but the background on the canvas. It matches
        // the picture's 4x2, so no scaling blurs the colours.
        WriteMap("4,2\n");
    }
    // Reads (3, 1), the bottom right corner of the canvas; the picture has one colour throughout.
    // A new display is loaded on each call, so settings don't carry over.
    std::vector<int> FirstPixel(int brightness, const std::string& name = "bg.png") {
        CanvasDisplay d;
        Json::Value config;
        config["backgroundFilename"] = name;
        config["backgroundBrightness"] = brightness;
        EXPECT_TRUE(d.Load(-1, -1, config));
        return std::vector<int>(d.At(3, 1), d.At(3, 1) + 3);
    }
    std::string images;
};

TEST_F(Background, BrightnessScalesThePicture) {
    EXPECT_EQ(FirstPixel(100), (std::vector<int>{200, 100, 50}));
    EXPECT_EQ(FirstPixel(0), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(FirstPixel(50), (std::vector<int>{100, 50, 25}));
}

TEST_F(Background, NamesLeavingTheImagesFolderAreRefused) {
    // The file really exists one level above the images folder, so a black canvas shows that the
    // name was refused and not that the picture was missing.
    std::filesystem::copy_file(images + "/bg.png", getQLXMediaDir("/up.png"));
    EXPECT_EQ(FirstPixel(100, "../up.png"), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(FirstPixel(100, "missing.png"), (std::vector<int>{0, 0, 0}));
}

} // namespace
