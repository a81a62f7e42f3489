/*
 * Runs FrameBuffer against a device held in memory that plays both fbdev screens and DRM
 * connectors. An image goes in through FBCopyData(), FBStartDraw() starts the drawing, and because
 * that finishes some time later, shows() polls the screen until it matches a page the tests
 * compute on their own. Other tests fill the page buffers directly, make chosen device requests
 * fail, or read the device's log of calls. Counts of open devices and live buffers show that
 * failed and finished displays give everything back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "FrameBuffer.h"
#include "MemoryFrameBufferDevice.h"
#include "TestSupport.h"

namespace {

using Mode = MemoryFrameBufferDevice::Mode;
// The connector type number that the ConnectorNames test expects to be called HDMI-A.
constexpr uint32_t HDMI_A = 11;

// Installs the memory device for the length of one test. FrameBuffer objects are local to the test
// body, so they are destroyed, and release the device, before TearDown() removes it.
class Display : public ::testing::Test {
protected:
    void SetUp() override { FrameBufferDevice::SetDevice(&dev); }
    void TearDown() override { FrameBufferDevice::SetDevice(nullptr); }

    // Waits (up to 60 s: a loaded machine or emulation) until the display shows `expected`.
    ::testing::AssertionResult shows(const std::string& display, const std::vector<uint8_t>& expected) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::vector<uint8_t> now;
        while (std::chrono::steady_clock::now() < deadline) {
            now = dev.screen(display);
            // The first match ends the wait. This shows that the picture was reached, not that it
            // stays.
            if (now == expected)
                return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        size_t first = 0;
        // Bounded by the shorter of the two, because a display that shows nothing yields fewer
        // bytes than expected. If one is a prefix of the other, the reported position is the
        // shorter length.
        while (first < std::min(now.size(), expected.size()) && now[first] == expected[first])
            first++;
        return ::testing::AssertionFailure() << display << " shows " << now.size() << " bytes, expected "
                                             << expected.size() << "; first difference at byte " << first;
    }

    MemoryFrameBufferDevice dev;
};

// `device` is a bare name such as "fb1" or a connector such as "HDMI-A-1", while the memory device
// knows the former as "/dev/fb1".
Json::Value config(const std::string& device, int width, int height, int pixelSize = 1) {
    Json::Value c;
    c["Name"] = "screen";
    c["Device"] = device;
    c["Width"] = width;
    c["Height"] = height;
    c["PixelSize"] = pixelSize;
    return c;
}

std::vector<uint8_t> image(int w, int h, int seed) {
    std::vector<uint8_t> img((size_t)w * h * 3);
    for (size_t i = 0; i < img.size(); i++)
        img[i] = (uint8_t)(i * 37 + seed * 101 + (i / 3) * 11);
    return img;
}

// The page a display of `bitsPerPixel` shows for an image of pw x ph pixels enlarged `pixelSize` times; zeros
// outside the image.
std::vector<uint8_t> page(const std::vector<uint8_t>& img, int pw, int ph, int pixelSize, int bitsPerPixel, int stride,
                          int rows) {
    std::vector<uint8_t> out((size_t)stride * rows, 0);
    int bytes = bitsPerPixel / 8;
    for (int y = 0; y < ph * pixelSize; y++) {
        for (int x = 0; x < pw * pixelSize; x++) {
            // Integer division repeats each source pixel over a square: with pixelSize 4, screen
            // position (7, 2) comes from image pixel (1, 0).
            const uint8_t* p = &img[((size_t)(y / pixelSize) * pw + x / pixelSize) * 3];
            uint8_t* d = &out[(size_t)y * stride + (size_t)x * bytes];
            if (bitsPerPixel == 16) {
                // Packs 5 bits of red, 6 of green and 5 of blue, low byte first. Red 255, green
                // 128, blue 0 gives 0xFC00, stored as 00 FC.
                uint16_t v = (uint16_t)(((p[0] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[2] >> 3));
                d[0] = (uint8_t)(v & 0xFF);
                d[1] = (uint8_t)(v >> 8);
            } else {
                // Blue comes first in memory. At 32 bits the fourth byte keeps the zero it was
                // created with.
                d[0] = p[2];
                d[1] = p[1];
                d[2] = p[0];
            }
        }
    }
    return out;
}

// The image has to be handed over before the draw is started, because a start without an image
// draws nothing.
void showNormal(FrameBuffer& fb, const std::vector<uint8_t>& img) {
    fb.FBCopyData(img.data());
    fb.FBStartDraw(IMAGE_TRANSITION_NORMAL);
}

TEST_F(Display, ImagesReachTheScreenByteForByte) {
    struct Case {
        const char* display;
        int bitsPerPixel;
        int pixelSize;
        int linePadding;
    };
    Case cases[] = {{"/dev/fb16", 16, 1, 0}, {"/dev/fb16", 16, 4, 0}, {"/dev/fb24", 24, 1, 8},
                    {"/dev/fb24", 24, 4, 8}, {"HDMI-A-1", 32, 1, 0},  {"HDMI-A-1", 32, 4, 0}};
    dev.addFBDev("/dev/fb16", 64, 48, 16);
    dev.addFBDev("/dev/fb24", 64, 48, 24, 0, 8);
    dev.addDRMConnector(0, HDMI_A, 1, {{40, 30}});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.display) + " at " + std::to_string(c.pixelSize));
        // Drops the five characters of "/dev/", so "/dev/fb16" is configured as "fb16".
        std::string device = c.display[0] == '/' ? std::string(c.display).substr(5) : c.display;
        FrameBuffer fb;
        // Neither 38 nor 29 is a multiple of 4, so at pixel size 4 the image cannot match the
        // request exactly. The test therefore takes pixelsWide and pixelsHigh from the frame
        // buffer.
        ASSERT_TRUE(fb.FBInit(config(device, 38, 29, c.pixelSize)));
        EXPECT_EQ(fb.bitsPerPixel, c.bitsPerPixel);
        EXPECT_EQ(fb.rowPadding, fb.rowStride - fb.width * c.bitsPerPixel / 8);
        // Derived from the page itself, which may have more rows than the image covers; page()
        // expects zeros in those.
        int rows = fb.pageSize / fb.rowStride;
        auto a = image(fb.pixelsWide, fb.pixelsHigh, 1);
        showNormal(fb, a);
        EXPECT_TRUE(
            shows(c.display, page(a, fb.pixelsWide, fb.pixelsHigh, c.pixelSize, c.bitsPerPixel, fb.rowStride, rows)));
        // A second image that keeps every other pixel of the first.
        auto b = image(fb.pixelsWide, fb.pixelsHigh, 2);
        // Six bytes are two pixels, so pixels 0, 2, 4 and so on stay as they were while the others
        // change. Drawing must get both kinds right.
        for (size_t i = 0; i < b.size(); i += 6)
            std::copy(&a[i], &a[i] + 3, &b[i]);
        showNormal(fb, b);
        EXPECT_TRUE(
            shows(c.display, page(b, fb.pixelsWide, fb.pixelsHigh, c.pixelSize, c.bitsPerPixel, fb.rowStride, rows)));
    }
}

TEST_F(Display, SizesAndDepths) {
    dev.addFBDev("/dev/fb1", 200, 100, 32);
    dev.addFBDev("/dev/fb2", 200, 100, 8);
    // fb3 and fb4 serve one case each, so the size found there is the one given here and not one
    // set by an earlier case.
    dev.addFBDev("/dev/fb3", 200, 100, 24);
    dev.addFBDev("/dev/fb4", 200, 100, 24);
    // At pixel size 4 a height of 50 becomes 48, which is 12 image rows, while 100 is exactly 25
    // pixels. A pixel size of zero or less counts as 1. If the width is 0, both sizes come from
    // the device, even with a height of 60 given, and there is no image.
    struct Case {
        Json::Value config;
        bool ok;
        int width, height, pixelsWide, pixelsHigh, pixelSize, bitsPerPixel;
    } cases[] = {
        {config("fb1", 100, 50, 4), true, 100, 48, 25, 12, 4, 24}, // a 32-bit device is driven at 24
        {config("fb1", 10, 10, 0), true, 10, 10, 10, 10, 1, 24},
        {config("fb1", 10, 10, -3), true, 10, 10, 10, 10, 1, 24},
        {config("fb3", 0, 0), true, 200, 100, 0, 0, 1, 24}, // the device's own size, no image
        {config("fb4", 0, 60, 2), true, 200, 100, 0, 0, 2, 24},
        {config("fb2", 10, 10), false, 0, 0, 0, 0, 0, 0},
        {config("fb1", 201, 10), false, 0, 0, 0, 0, 0, 0}, // larger than the display
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.config.toStyledString());
        FrameBuffer fb;
        ASSERT_EQ(fb.FBInit(c.config), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(std::vector<int>({fb.width, fb.height, fb.pixelsWide, fb.pixelsHigh, fb.pixelSize, fb.bitsPerPixel}),
                  std::vector<int>({c.width, c.height, c.pixelsWide, c.pixelsHigh, c.pixelSize, c.bitsPerPixel}));
    }

    LogCapture log;
    Json::Value wide = config("fb1", 10, 10);
    // Asking for 32 bits explicitly is refused, although a 32-bit device without that setting is
    // accepted and driven at 24.
    wide["BitsPerPixel"] = 32;
    FrameBuffer fb;
    EXPECT_FALSE(fb.FBInit(wide));
    EXPECT_NE(log.Text().find("Do not know how to handle 32 BPP"), std::string::npos);
    // `fb` still exists here, so it is the failed FBInit() that has to close the device, not the
    // destructor.
    EXPECT_EQ(dev.openCount(), 0);
}

TEST_F(Display, DRMPicksTheConnectorByNameAndTheSmallestFittingMode) {
    std::vector<Mode> modes = {{1920, 1080, 60, true}, {1280, 720}, {720, 480}};
    dev.addDRMConnector(0, HDMI_A, 1, modes);
    dev.addDRMConnector(0, HDMI_A, 2, modes);
    struct Case {
        int width, height;
        const char* modeSet; // null: refused
    } cases[] = {{1280, 720, "1280x720"}, {0, 0, "720x480"}, {1300, 800, "1920x1080"}, {1921, 10, nullptr}};
    // 1300 x 800 does not fit 1280 x 720 and so takes the next larger mode, 0 x 0 takes the
    // smallest one, and 1921 is wider than all of them.
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // Without this the search below would find the mode set by an earlier case.
        dev.clearCalls();
        FrameBuffer fb;
        ASSERT_EQ(fb.FBInit(config("HDMI-A-2", c.width, c.height)), c.modeSet != nullptr);
        if (!c.modeSet)
            continue;
        EXPECT_EQ(fb.pages, 2);
        auto calls = dev.calls();
        auto set = std::find_if(calls.begin(), calls.end(), [](auto& s) { return s.rfind("setCrtc", 0) == 0; });
        ASSERT_NE(set, calls.end());
        // The mode is the last word of the logged call.
        EXPECT_EQ(set->substr(set->rfind(' ') + 1), c.modeSet);
        EXPECT_FALSE(dev.screen("HDMI-A-2").empty());
        // Both connectors offer the same modes, so only a blank first screen proves that the name
        // chose the second.
        EXPECT_TRUE(dev.screen("HDMI-A-1").empty());
    }
}

TEST_F(Display, DRMFailures) {
    dev.addDRMConnector(0, HDMI_A, 1, {{64, 32}});
    dev.addDRMConnector(1, 16 /* DSI */, 1, {{64, 32}}, false);
    // These are the requests needed to set up a page. Each is made to fail once for the first
    // page, which is fatal, and once for the second, which is not.
    for (const char* request : {"createDumb", "addFramebuffer", "mapDumb", "map"}) {
        SCOPED_TRACE(request);
        {
            dev.failNext(request);
            FrameBuffer fb;
            EXPECT_FALSE(fb.FBInit(config("HDMI-A-1", 64, 32)));
        }
        {
            // Without a second page the display runs on one.
            dev.failNext(request, 1, 1);
            FrameBuffer fb;
            ASSERT_TRUE(fb.FBInit(config("HDMI-A-1", 64, 32)));
            EXPECT_EQ(fb.pages, 1);
            auto img = image(64, 32, 3);
            showNormal(fb, img);
            EXPECT_TRUE(shows("HDMI-A-1", page(img, 64, 32, 1, 32, fb.rowStride, 32)));
        }
        // Both frame buffers are gone by now, so this covers the cleanup after a failed start as
        // well as the normal release.
        EXPECT_EQ(dev.openCount(), 0);
        EXPECT_EQ(dev.liveDumbBuffers(), 0);
    }
    LogCapture log;
    FrameBuffer fb;
    EXPECT_FALSE(fb.FBInit(config("DSI-1", 64, 32)));
    EXPECT_NE(log.Text().find("DRM Could not get encoder."), std::string::npos);
    EXPECT_EQ(dev.openCount(), 0);
}

TEST_F(Display, PagesOnFbdev) {
    // Room for exactly three pages: 16 pixels * 3 bytes * 8 rows = 384 bytes each, 1152 in all.
    dev.addFBDev("/dev/fb1", 16, 8, 24, 16 * 3 * 8 * 3);
    {
        // Three pages, each with a start of its own, presented in turn.
        Json::Value c = config("fb1", 16, 8);
        c["Pages"] = 3;
        FrameBuffer fb;
        ASSERT_TRUE(fb.FBInit(c));
        ASSERT_EQ(fb.pages, 3);
        ASSERT_EQ(fb.pageBuffers.size(), 3u);
        EXPECT_EQ(fb.pageBuffers[2] - fb.pageBuffers[0], 2 * fb.pageSize);
        std::vector<std::vector<uint8_t>> shown;
        // Four rounds on three pages, so the last one reuses a page. The screen is copied after
        // every round because that later fill would overwrite the earlier content.
        for (int i = 0; i < 4; i++) {
            fb.NextPage();
            std::fill(fb.pageBuffers[fb.writePage], fb.pageBuffers[fb.writePage] + fb.pageSize, (uint8_t)(i + 1));
            fb.SyncDisplay(true);
            shown.push_back(dev.screen("/dev/fb1"));
        }
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(shown[i], std::vector<uint8_t>(fb.pageSize, (uint8_t)(i + 1))) << i;
        // Pages start at rows 0, 8 and 16. The sum allows any starting page but demands one pan
        // per round.
        EXPECT_EQ(dev.count("pan 8") + dev.count("pan 16") + dev.count("pan 0"), 4);
        fb.ClearAllPages();
        EXPECT_EQ(dev.screen("/dev/fb1"), std::vector<uint8_t>(fb.pageSize, 0));
    }
    {
        // Memory for three pages only: four fall back to one, which is drawn directly.
        Json::Value c = config("fb1", 16, 8);
        c["Pages"] = 4;
        dev.clearCalls();
        FrameBuffer fb;
        ASSERT_TRUE(fb.FBInit(c));
        EXPECT_EQ(fb.pages, 1);
        fb.NextPage();
        EXPECT_EQ(fb.writePage, 0);
        fb.SyncDisplay(true);
        auto img = image(16, 8, 4);
        showNormal(fb, img);
        EXPECT_TRUE(shows("/dev/fb1", page(img, 16, 8, 1, 24, fb.rowStride, 8)));
        // The exact list matters: a virtual height of 32 rows, four pages, is tried first, then 8
        // rows for one. No pan follows, since a single page is drawn where it is shown.
        EXPECT_EQ(dev.calls(), (std::vector<std::string>{"open /dev/fb1", "put 16x8x32 24", "put 16x8x8 24"}));
    }
}

// Every transition, on odd and even sizes (height a multiple of 4 or not, half the height odd or not), ends with the
// new image on the page on display.
class Transitions : public Display, public ::testing::WithParamInterface<std::tuple<int, int, int>> {};

TEST_P(Transitions, EndWithTheImageShown) {
    auto [transition, width, height] = GetParam();
    dev.addFBDev("/dev/fb1", width, height, 24);
    FrameBuffer fb;
    ASSERT_TRUE(fb.FBInit(config("fb1", width, height)));
    auto a = image(width, height, 5);
    showNormal(fb, a);
    // Waits for the first image, so that the transition starts from a known picture and not from a
    // blank or half-drawn page.
    ASSERT_TRUE(shows("/dev/fb1", page(a, width, height, 1, 24, fb.rowStride, height)));
    auto b = image(width, height, 6);
    fb.FBCopyData(b.data());
    fb.FBStartDraw(transition);
    EXPECT_TRUE(shows("/dev/fb1", page(b, width, height, 1, 24, fb.rowStride, height)));
}

// Range() leaves out its upper end, so the numbers run from 0 to IMAGE_TRANSITION_COUNT - 1, and a
// transition added below the count is tested without a change here. Of the heights, 37 is odd, 38
// has an odd half and 64 is a multiple of 4.
INSTANTIATE_TEST_SUITE_P(AllSizes, Transitions,
                         ::testing::Combine(::testing::Range(0, (int)IMAGE_TRANSITION_COUNT), ::testing::Values(37),
                                            ::testing::Values(37, 38, 64)));

TEST_F(Display, RandomTransitionsAndEmptyWakeUps) {
    dev.addFBDev("/dev/fb1", 8, 8, 24);
    Json::Value c = config("fb1", 8, 8);
    // The type is given as text; "-2" selects a random transition for each draw.
    c["TransitionType"] = "-2";
    FrameBuffer fb;
    ASSERT_TRUE(fb.FBInit(c));
    EXPECT_EQ(fb.transitionType, IMAGE_TRANSITION_RANDOM);
    std::set<int> chosen;
    for (int i = 0; i < 40; i++) {
        fb.FBStartDraw();
        chosen.insert(fb.currentTransition);
    }
    EXPECT_GE(*chosen.begin(), 1);
    EXPECT_LE(*chosen.rbegin(), 13);
    // A loose limit on purpose: 40 even picks among 13 values practically never yield three or
    // fewer.
    EXPECT_GT(chosen.size(), 3u);
    // None of those wake-ups had an image to draw: the one image drawn is the next.
    auto img = image(8, 8, 7);
    showNormal(fb, img);
    EXPECT_TRUE(shows("/dev/fb1", page(img, 8, 8, 1, 24, fb.rowStride, 8)));
    // A single pan in the whole log shows that the 40 starts without an image did not switch
    // pages.
    EXPECT_EQ(dev.count("pan 8") + dev.count("pan 0"), 1);
}

TEST_F(Display, AutoSyncPresentsReadyPagesAndWaits) {
    dev.addDRMConnector(0, HDMI_A, 1, {{16, 8}});
    dev.addFBDev("/dev/fb1", 16, 8, 24);
    for (const char* device : {"HDMI-A-1", "fb1"}) {
        SCOPED_TRACE(device);
        std::string display = device[0] == 'f' ? "/dev/fb1" : device;
        Json::Value c = config(device, 16, 8);
        c["AutoSync"] = true;
        FrameBuffer fb;
        ASSERT_TRUE(fb.FBInit(c));
        for (int i = 0; i < 3; i++) {
            int p = fb.writePage;
            std::fill(fb.pageBuffers[p], fb.pageBuffers[p] + fb.pageSize, (uint8_t)(0x10 + i));
            // Set only after the page is filled, because from then on the loop may present it. The
            // loop clears the flag when it has done so and moves writePage on; nothing here calls
            // FBStartDraw() or SyncDisplay().
            fb.pageReady[p] = true;
            // Waits at most 2000 * 5 ms, about ten seconds; if the page is never taken, the checks
            // below fail.
            for (int wait = 0; wait < 2000 && fb.pageReady[p]; wait++)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(dev.screen(display), std::vector<uint8_t>(fb.pageSize, (uint8_t)(0x10 + i)));
            EXPECT_NE(fb.writePage, p);
        }
        // Nothing ready: the loop paces itself instead of spinning.
        dev.clearCalls();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Fewer than 400 calls in about 100 ms rules out a busy loop, and more than none shows
        // that the loop is still running.
        EXPECT_LT(dev.calls().size(), 400u);
        EXPECT_GT(dev.calls().size(), 0u);
    }
}

TEST_F(Display, ReleaseLeavesTheDisplayBlankAndTheConsoleInText) {
    dev.addFBDev("/dev/fb0", 16, 8, 16);
    {
        // The inner block ends the frame buffer's life, since the checks after it concern what its
        // destructor leaves behind.
        FrameBuffer fb;
        ASSERT_TRUE(fb.FBInit(config("fb0", 16, 8)));
        showNormal(fb, image(16, 8, 8));
        EXPECT_EQ(dev.count("console graphics"), 1);
    }
    EXPECT_EQ(dev.count("console text"), 1);
    // 16 x 8 pixels at two bytes each, all zero, whether or not the image had been drawn before
    // the release.
    EXPECT_EQ(dev.screen("/dev/fb0"), std::vector<uint8_t>(16 * 8 * 2, 0));
    EXPECT_EQ(dev.openCount(), 0);

    // Without a console fb0 cannot be used, and the device must be closed again although `fb`
    // lives on.
    dev.setConsole(false);
    LogCapture log;
    FrameBuffer fb;
    EXPECT_FALSE(fb.FBInit(config("fb0", 16, 8)));
    EXPECT_NE(log.Text().find("Error, unable to open /dev/console"), std::string::npos);
    EXPECT_EQ(dev.openCount(), 0);
}

TEST_F(Display, FbdevFailuresAndDeviceNames) {
    dev.addFBDev("/dev/fb1", 16, 8, 24);
    // Exists so that "dri/fb1" below is refused for its form and not because there is no such
    // device.
    dev.addFBDev("/dev/dri/fb1", 16, 8, 24);
    for (const char* request : {"getVarInfo", "getFixInfo", "map"}) {
        dev.failNext(request);
        FrameBuffer fb;
        EXPECT_FALSE(fb.FBInit(config("fb1", 16, 8))) << request;
        EXPECT_EQ(dev.openCount(), 0) << request;
    }
    // FBInit() can send this request twice, first for several pages and then for one, as the call
    // list in PagesOnFbdev shows. Two failures in a row leave nothing to fall back on.
    dev.failNext("putVarInfo", 2);
    FrameBuffer fb;
    EXPECT_FALSE(fb.FBInit(config("fb1", 16, 8)));
    // A device is a name in the devices folder, never a path.
    dev.clearCalls();
    // "../dev/fb1" would lead back to the existing /dev/fb1 if it were simply appended to the
    // folder.
    for (const char* device : {"dri/fb1", "../dev/fb1", ""}) {
        FrameBuffer other;
        EXPECT_FALSE(other.FBInit(config(device, 16, 8))) << device;
    }
    // No calls at all means the names were refused before anything was opened.
    EXPECT_TRUE(dev.calls().empty());
}

// Runs without the fixture, so no memory device is installed. The outcome depends on the machine
// having no fb7 and no usable HDMI-A-1 connector.
TEST(FrameBufferWithoutScreen, MissingDevicesFail) {
    LogCapture log;
    for (const char* device : {"fb7", "HDMI-A-1", "x11"}) {
        FrameBuffer fb;
        EXPECT_FALSE(fb.FBInit(config(device, 16, 8))) << device;
    }
    EXPECT_NE(log.Text().find("Error opening FrameBuffer device: /dev/fb7"), std::string::npos);
    EXPECT_NE(log.Text().find("X11 FrameBuffer configured, but QLX is not compiled with X11 support"),
              std::string::npos);
}

TEST(FrameBufferWithoutScreen, ConnectorNames) {
    // Types 0 and 20 lie just outside the named range. They become "unknown" but keep their id, so
    // their names still differ by connector.
    std::tuple<uint32_t, uint32_t, const char*> cases[] = {
        {1, 1, "VGA-1"},  {9, 1, "9PinDIN-1"},  {10, 2, "DisplayPort-2"}, {11, 1, "HDMI-A-1"},
        {19, 1, "SPI-1"}, {20, 1, "unknown-1"}, {0, 3, "unknown-3"}};
    for (auto& [type, id, name] : cases)
        EXPECT_EQ(DRMConnectorName(type, id), name);
}

} // namespace
