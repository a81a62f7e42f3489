/*
 * Checks the pixel string testers by drawing into real PixelString objects built from JSON and
 * comparing the bytes they leave in the port's output buffer. The plain tests go through port(),
 * which builds a string, and draw(), which picks a tester by type number and returns the drawn
 * bytes. The current based count needs a loop instead: a fixture draws a frame, turns the lit
 * bytes into a simulated current, writes it to the file the output monitor watches, and moves a
 * fake clock on. The testers and the monitor are shared instances, so state can pass from one test
 * to the next.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "OutputMonitor.h"
#include "Sequence.h"
#include "TestSupport.h"
#include "channeloutput/PixelStringTester.h"
#include "jsonutils.h"

namespace {

// Built on first use and shared by every draw: all channels are zero but the always-on one. The
// reference is mutable, so anything written here stays for later draws.
std::vector<uint8_t>& channelBuffer() {
    static std::vector<uint8_t> buffer = [] {
        std::vector<uint8_t> b(QLXD_MAX_CHANNELS + QLXD_SPARE_CHANNELS, 0);
        b[QLXD_ALWAYS_ON_CHANNEL] = 255;
        return b;
    }();
    return buffer;
}

std::unique_ptr<PixelString> port(const std::string& config, bool receivers = false) {
    auto ps = std::make_unique<PixelString>(receivers);
    EXPECT_TRUE(ps->Init(LoadJsonFromString(config)));
    return ps;
}

// The type must have a tester, since the pointer is used without a null check. The bytes come back
// as ints, so they compare directly with lists such as {255, 0, 0}.
std::vector<int> draw(int type, PixelString& ps, int cycle, float percent = 0) {
    PixelStringTester* tester = PixelStringTester::getPixelStringTester(type);
    uint32_t length = 0;
    uint8_t* out = tester->createTestData(&ps, cycle, percent, channelBuffer().data(), length);
    // The tester must draw into the string's own buffer; the tests that fill that buffer
    // beforehand depend on it.
    EXPECT_EQ(out, ps.outputBuffer.data());
    return std::vector<int>(out, out + length);
}

// Joins the parts in order, then repeats the whole sequence: parts A and B with times 2 give A B A
// B, not A A B B.
std::vector<int> pixels(std::initializer_list<std::vector<int>> parts, int times = 1) {
    std::vector<int> all;
    for (int t = 0; t < times; t++)
        for (const auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(PixelStringTesters, LookupByType) {
    for (int type : {0, 8, 1000, -1, 998})
        EXPECT_EQ(PixelStringTester::getPixelStringTester(type), nullptr) << type;
    EXPECT_EQ(PixelStringTester::getPixelStringTester(1), &OutputPortNumberPixelStringTester::INSTANCE);
    EXPECT_EQ(PixelStringTester::getPixelStringTester(3), &PixelCountPixelStringTester::INSTANCE_BYSTRING);
    EXPECT_EQ(PixelStringTester::getPixelStringTester(7), &PixelFadeStringTester::INSTANCE_WHITE);
    EXPECT_EQ(PixelStringTester::getPixelStringTester(999), &CurrentBasedPixelCountPixelStringTester::INSTANCE);
}

TEST(PixelStringTesters, PortNumberLightsOneMorePixelThanItsNumber) {
    auto p0 = port(R"({"portNumber":0,"virtualStrings":[{"pixelCount":3,"brightness":100,"gamma":1}]})");
    // Port number 0 lights one pixel white, and the other two show the colour of cycle 4, green.
    EXPECT_EQ(draw(1, *p0, 4), pixels({{255, 255, 255}, {0, 255, 0}, {0, 255, 0}}));
    // Nulls take no room; the second string follows directly, dimmed by its own table.
    auto p3 = port(R"({"portNumber":3,"virtualStrings":[{"pixelCount":2,"nullNodes":2,"brightness":100,"gamma":1},
                      {"pixelCount":3,"brightness":50,"gamma":1}]})");
    // Number 3 lights four pixels: two at 255 in the first string and two at 128 in the second,
    // whose brightness is 50. The fifth shows blue for cycle 2, dimmed to 128 as well.
    std::vector<int> out = draw(1, *p3, 2);
    // Five pixels of three bytes are compared; whatever follows them is left out.
    out.resize(15);
    EXPECT_EQ(out, pixels({{255, 255, 255}, {255, 255, 255}, {128, 128, 128}, {128, 128, 128}, {0, 0, 128}}));
}

TEST(PixelStringTesters, FourChannelPixelsKeepTheirWhiteByteUnlessLit) {
    auto ps = port(R"({"portNumber":0,"virtualStrings":[{"pixelCount":2,"colorOrder":"WRGB","brightness":100,
                      "gamma":1}]})");
    // The 7 marks bytes the tester does not touch: a white byte written as 0 would show up as a
    // difference. Two pixels of four bytes make the 8.
    std::fill_n(ps->outputBuffer.begin(), 8, 7);
    EXPECT_EQ(draw(1, *ps, 0), pixels({{255, 255, 255, 255}, {7, 255, 0, 0}}));
    auto after = port(R"({"portNumber":0,"virtualStrings":[{"pixelCount":2,"colorOrder":"RGBW","brightness":100,
                         "gamma":1}]})");
    std::fill_n(after->outputBuffer.begin(), 8, 7);
    EXPECT_EQ(draw(1, *after, 0), pixels({{255, 255, 255, 255}, {255, 0, 0, 7}}));
}

TEST(PixelStringTesters, PixelCountLightsEveryFiftiethPixelByPortOrByString) {
    auto ps = port(R"({"virtualStrings":[{"pixelCount":30,"brightness":100,"gamma":1},
                      {"pixelCount":30,"brightness":100,"gamma":1}]})");
    const std::vector<int> green = {0, 255, 0}, red = {255, 0, 0}, blue = {0, 0, 255}, lit = {255, 255, 255};
    std::vector<int> byPort = draw(2, *ps, 0);
    // The two strings count as one run of 60 pixels in blocks of ten. Pixel 50 is the last of the
    // fifth block, hence nine red pixels and a white one.
    EXPECT_EQ(byPort, pixels({pixels({green}, 10), pixels({red}, 10), pixels({blue}, 10), pixels({green}, 10),
                              pixels({red}, 9), lit, pixels({blue}, 10)}));
    std::vector<int> byString = draw(3, *ps, 1);
    // Counted by string, neither run of 30 reaches 50, so nothing is white. Cycle 1 starts with
    // red where cycle 0 started with green.
    EXPECT_EQ(byString, pixels({pixels({red}, 10), pixels({blue}, 10), pixels({green}, 10)}, 2));
}

TEST(PixelStringTesters, FadeLevelsAndColourPositions) {
    // The level climbs from 1 to 255 at the halfway point and falls back to 1, never reaching 0. A
    // quarter of the way gives 1 + 254 / 2 = 128, and so does three quarters.
    const std::pair<float, int> levels[] = {{0.0f, 1},   {0.25f, 128}, {0.499f, 254},
                                            {0.5f, 255}, {0.75f, 128}, {1.0f, 1}};
    for (auto [p, want] : levels)
        EXPECT_EQ(PixelFadeStringTester::fadeLevel(p), want) << p;

    auto grb = port(R"({"virtualStrings":[{"pixelCount":1,"colorOrder":"GRB","brightness":100,"gamma":1}]})");
    auto wgrb = port(R"({"virtualStrings":[{"pixelCount":1,"colorOrder":"WGRB","brightness":100,"gamma":1}]})");
    auto single = port(R"({"virtualStrings":[{"pixelCount":2,"colorOrder":"W","brightness":100,"gamma":1}]})");
    // Type 4 is red, which GRB order puts in the second byte.
    EXPECT_EQ(draw(4, *grb, 0, 0.5f), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(draw(6, *grb, 0, 0.5f), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(draw(5, *wgrb, 0, 0.25f), (std::vector<int>{0, 128, 0, 0}));
    // With a white channel, type 7 lights that byte alone; without one, as in the next line, it
    // lights all three colours.
    EXPECT_EQ(draw(7, *wgrb, 0, 0.25f), (std::vector<int>{128, 0, 0, 0}));
    EXPECT_EQ(draw(7, *grb, 0, 0.0f), (std::vector<int>{1, 1, 1}));
    // A pixel with a single channel is lit even by a colour tester.
    EXPECT_EQ(draw(4, *single, 0, 0.5f), (std::vector<int>{255, 255}));
}

TEST(PixelStringTesters, SmartReceiverMarkersKeepTheirBytes) {
    auto ps = port(R"({"portNumber":1,"differentialType":1,
                      "virtualStrings":[{"pixelCount":3,"brightness":100,"gamma":1}]})",
                   true);
    // The first 36 bytes must read as 18 of 255 and then 18 of 0, whichever tester draws; pixel
    // data starts after them.
    std::vector<int> want(18, 255);
    want.resize(36, 0);
    for (int type : {1, 2, 4}) {
        std::vector<int> out = draw(type, *ps, 0, 0.5f);
        EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + 36), want) << type;
    }
    // Port number 1 gives two white pixels, counted from the first byte after the markers.
    std::vector<int> portNumber = draw(1, *ps, 0);
    EXPECT_EQ(std::vector<int>(portNumber.begin() + 36, portNumber.end()),
              pixels({{255, 255, 255}, {255, 255, 255}, {255, 0, 0}}));
}

// Ports whose current files follow what the tester lights: 60 mA per fully lit pixel on the real pixels, over a
// dark draw of 50 mA.
class CurrentBasedCount : public ::testing::Test {
protected:
    struct Port {
        std::unique_ptr<PixelString> ps;
        int realPixels;
        std::string currentFile;
    };
    void addPort(int number, int configured, int real) {
        std::string file = dir.file("current" + std::to_string(number));
        // The file has its first reading before Init is handed the path.
        Json::Value monitorConfig = watched(file);
        auto ps = std::make_unique<PixelString>();
        Json::Value config;
        config["portNumber"] = number;
        config["virtualStrings"].append(LoadJsonFromString(R"({"brightness":100,"gamma":1})"));
        config["virtualStrings"][0]["pixelCount"] = configured;
        EXPECT_TRUE(ps->Init(config, &monitorConfig));
        ports.push_back({std::move(ps), real, file});
    }
    // A port the output monitor reads that no string of the tester is drawn on: its current never changes.
    void addUndrawnPort(int number) {
        // Numbers count from 0 and names from 1, so number 3 is watched as "Port #4".
        OutputMonitor::INSTANCE.AddPortConfiguration("Port #" + std::to_string(number + 1),
                                                     watched(dir.file("current" + std::to_string(number))), true);
    }
    Json::Value watched(const std::string& file) {
        WriteWholeFile(file, "50\n");
        Json::Value monitorConfig;
        monitorConfig["currentSensor"]["path"] = file;
        return monitorConfig;
    }
    void TearDown() override { OutputMonitor::INSTANCE.Cleanup(); }

    // Runs frames 50 ms apart until the tester reports done or the limit passes.
    void runToEnd(int limit) {
        // Time is simulated: the tester reads nowMs, which moves 50 ms a frame, so no test has to
        // sleep.
        tester.clock = [this] { return nowMs; };
        for (int cycle = 0; cycle < limit && tester.getCurrentStatus() != 2; cycle++, nowMs += 50) {
            // Runs once per frame before any port is drawn; the currents written below are there
            // for the next frame to read.
            tester.prepareTestData(cycle, 0);
            for (Port& p : ports) {
                uint32_t length = 0;
                uint8_t* out = tester.createTestData(p.ps.get(), cycle, 0, channelBuffer().data(), length);
                ASSERT_EQ(length, 2000u);
                long sum = 0;
                // Pixels past the real end draw nothing. The cap matters for 1000 real pixels,
                // whose 3000 bytes would run past the 2000 drawn.
                for (int i = 0; i < std::min(p.realPixels * 3, 2000); i++)
                    sum += out[i];
                // A fully white pixel sums to 765, and 765 * 20 / 255 = 60 mA. With 37 of them the
                // file reads 50 + 2220 = 2270.
                WriteWholeFile(p.currentFile, std::to_string(50 + sum * 20 / 255) + "\n");
            }
        }
    }

    TempDir dir;
    std::vector<Port> ports;
    int64_t nowMs = 1000000;
    CurrentBasedPixelCountPixelStringTester& tester = CurrentBasedPixelCountPixelStringTester::INSTANCE;
};

TEST_F(CurrentBasedCount, FindsTheRealPixelsAndGivesUpPastFiveHundred) {
    addPort(0, 120, 37);
    addPort(1, 600, 1000);
    addPort(2, 50, 0);
    addUndrawnPort(3);
    EXPECT_EQ(tester.getCurrentStatus(), 0);
    runToEnd(2000);
    EXPECT_EQ(tester.getCurrentStatus(), 2);
    // Only port 0 gets a count. Port 1 has more pixels than the tester will follow, port 2 has no
    // real ones, and port 3 is never drawn, which also leaves its configured size at -1.
    EXPECT_EQ(tester.counts, (std::vector<int>{37, 0, 0, 0}));
    EXPECT_EQ(tester.configured, (std::vector<int>{120, 600, 50, -1}));
    EXPECT_EQ(OutputMonitor::INSTANCE.GetPixelCount(0), 37);
    EXPECT_EQ(OutputMonitor::INSTANCE.GetPixelCount(1), 0);
    EXPECT_EQ(OutputMonitor::INSTANCE.GetPixelCount(3), 0);
}

} // namespace
