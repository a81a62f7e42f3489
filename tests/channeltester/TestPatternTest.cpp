/*
 * Checks which channels the test patterns write and with what values, using a recording output
 * instead of hardware. A pattern is configured from a short JSON text, drawn over a prefilled
 * frame, and the resulting channels are compared with an expected list. Outputs have to be set up
 * before a pattern is initialised, because its channel set is cut against them. A cycle length of
 * 0 makes each draw step the pattern, so successive draws show successive steps without waiting.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "PluginTestSupport.h"
#include "Sequence.h"
#include "channeloutput/ChannelOutputSetup.h"
#include "channeltester/TestPatternRGBChase.h"
#include "channeltester/TestPatternRGBCycle.h"
#include "channeltester/TestPatternRGBFill.h"
#include "channeltester/TestPatternSingleChase.h"
#include "common.h"
#include "jsonutils.h"
#include "overlays/PixelOverlayManager.h"
#include "settings.h"

namespace {

using Ranges = std::vector<std::pair<int, int>>;

// Configures one recording output over channels 1 .. count (none when count is 0).
void configureOutputs(int count) {
    // A configuration left by an earlier call would otherwise still be loaded; with count 0 this
    // removal is what leaves no outputs.
    std::filesystem::remove_all(getQLXMediaDir("/config"));
    InstallTestOutputPlugins();
    if (count > 0)
        WriteTestFile(
            getQLXMediaDir("/config/co-other.json"),
            R"({"channelOutputs": [{"type": "TestOutput", "enabled": 1, "startChannel": 1, "channelCount": )" +
                std::to_string(count) + R"(, "record": "/dev/null"}]})");
    InitializeChannelOutputs();
}

// startChannel counts from 1, while the patterns report ranges from 0: a model at 101 with 30
// channels is expected as 100 to 129.
void addModel(const std::string& name, int startChannel, int channelCount) {
    Json::Value model;
    model["Name"] = name;
    model["Type"] = "Channel";
    model["StartChannel"] = startChannel;
    model["ChannelCount"] = channelCount;
    PixelOverlayManager::INSTANCE.addModel(model);
}

Json::Value config(const std::string& json) {
    return LoadJsonFromString(json);
}

// The channel buffer after one frame drawn over a buffer of 0x55.
class Frame {
public:
    // 0x55 (85) differs from the values the tests expect to be written, so an untouched channel
    // shows.
    Frame() : data(QLXD_MAX_CHANNELS, 0x55) {}
    void draw(TestPatternBase& p) { p.OverlayTestData(reinterpret_cast<char*>(data.data())); }
    std::vector<int> channels(int first, int count) const {
        return std::vector<int>(data.begin() + first, data.begin() + first + count);
    }
    std::vector<uint8_t> data;
};

class TestPatterns : public ::testing::Test {
protected:
    void SetUp() override { configureOutputs(512); }
    void TearDown() override { CloseChannelOutputs(); }
};

TEST_F(TestPatterns, ChannelSetsAreCutToTheOutputsAndTheBuffers) {
    addModel("Arch", 101, 30);
    addModel("Everything", 1, QLXD_MAX_CHANNELS);
    addModel("Tail", QLXD_MAX_CHANNELS - 9, 100);
    // Ranges hold first and last index, both inclusive, and count is the sum of their lengths: {0,
    // 2} and {6, 6} give 3 + 1 = 4. A span is cut to the 512 output channels, yet a lone 600 is
    // kept as index 599. A reversed span such as 5-2 shrinks to its start. With "1-10;Everything"
    // ten bytes are already used, so the model loses its last ten channels and ends at
    // QLXD_MAX_CHANNELS - 11.
    struct Case {
        const char* set;
        Ranges ranges;
        int count;
    } cases[] = {
        {"1-3;7", {{0, 2}, {6, 6}}, 4},
        {"1-100000", {{0, 511}}, 512},
        {"600", {{599, 599}}, 1},
        {"0", {{0, 0}}, 1},
        {"bulb", {{0, 0}}, 1},
        {"-5", {{0, 4}}, 5},
        {"5-2", {{4, 4}}, 1},
        {"1-3;;4", {{0, 2}, {3, 3}}, 4},
        {"Arch", {{100, 129}}, 30},
        // Elements past the channel buffer are dropped; models are cut at its end.
        {"99999999999999999999;2", {{1, 1}}, 1},
        {"Tail", {{QLXD_MAX_CHANNELS - 10, QLXD_MAX_CHANNELS - 1}}, 10},
        // The test buffer holds one byte per channel of the buffer and no more.
        {"Everything;Arch;1", {{0, QLXD_MAX_CHANNELS - 1}}, QLXD_MAX_CHANNELS},
        {"1-10;Everything", {{0, 9}, {0, QLXD_MAX_CHANNELS - 11}}, QLXD_MAX_CHANNELS},
    };
    for (const auto& c : cases) {
        TestPatternRGBFill fill;
        fill.Init(config(std::string(R"({"channelSet": ")") + c.set + R"("})"));
        EXPECT_EQ(fill.ranges(), c.ranges) << c.set;
        EXPECT_EQ(fill.channelCount(), c.count) << c.set;
        Frame frame;
        frame.draw(fill); // must stay inside the channel buffer
    }
}

TEST_F(TestPatterns, WithoutOutputsARangeEndsAtChannelNine) {
    // Replaces the 512 channels from SetUp by no output at all; the range then stops at index 8
    // although 100 channels are asked for.
    configureOutputs(0);
    TestPatternRGBFill fill;
    fill.Init(config(R"({"channelSet": "1-100"})"));
    EXPECT_EQ(fill.ranges(), (Ranges{{0, 8}}));
}

TEST_F(TestPatterns, FillRepeatsTheColourAndNeverSteps) {
    TestPatternRGBFill fill;
    // Of 640 the low byte remains: 640 - 2 * 256 = 128. Seven channels hold two whole pixels and
    // the first byte of a third, so the eighth must keep the background.
    fill.Init(config(R"({"color1": 255, "color2": 640, "color3": 0, "channelSet": "1-7", "cycleMS": 0})"));
    for (int i = 0; i < 3; i++) {
        Frame frame;
        frame.draw(fill);
        EXPECT_EQ(frame.channels(0, 8), (std::vector<int>{255, 128, 0, 255, 128, 0, 255, 0x55}));
    }
}

// With "cycleMS" 0 every frame shows the buffer and then steps, so frame n shows step n.
std::vector<std::vector<int>> frames(TestPatternBase& p, int count, int channels) {
    std::vector<std::vector<int>> shown;
    for (int i = 0; i < count; i++) {
        // The pattern carries its step from draw to draw; a new frame keeps the previous step's
        // values out of the result.
        Frame frame;
        frame.draw(p);
        shown.push_back(frame.channels(0, channels));
    }
    return shown;
}

const char* RGB = "FF000000FF000000FF";

TEST_F(TestPatterns, ColourPatternsStepThroughTheirColours) {
    std::vector<int> R = {255, 0, 0}, G = {0, 255, 0}, B = {0, 0, 255};
    auto pixels = [](std::initializer_list<std::vector<int>> list) {
        std::vector<int> out;
        for (const auto& p : list)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    std::string keys = std::string(R"(, "cycleMS": 0, "colorPattern": ")") + RGB + R"("})";

    TestPatternRGBCycle cycle;
    cycle.Init(config(R"({"channelSet": "1-6")" + keys));
    EXPECT_EQ(frames(cycle, 4, 6),
              (std::vector<std::vector<int>>{pixels({R, R}), pixels({G, G}), pixels({B, B}), pixels({R, R})}));

    // The colours move one pixel up per step and the last one re-enters at the front: R G B
    // becomes B R G.
    TestPatternRGBChase chase;
    chase.Init(config(R"({"channelSet": "1-9")" + keys));
    EXPECT_EQ(frames(chase, 3, 9),
              (std::vector<std::vector<int>>{pixels({R, G, B}), pixels({B, R, G}), pixels({G, B, R})}));

    // A single pixel therefore sees the colours in reverse order, R, B, G, and five frames carry
    // it past the wrap.
    TestPatternRGBChase onePixel;
    onePixel.Init(config(R"({"channelSet": "1-3")" + keys));
    EXPECT_EQ(frames(onePixel, 5, 3), (std::vector<std::vector<int>>{R, B, G, R, B}));
}

TEST_F(TestPatterns, SingleChaseKeepsItsSpacing) {
    // Gives the 1-based numbers of the channels at exactly 255; both 0 and the background count as
    // unlit.
    auto lit = [](const std::vector<int>& channels) {
        std::vector<int> out;
        for (size_t i = 0; i < channels.size(); i++)
            if (channels[i] == 255)
                out.push_back((int)i + 1);
        return out;
    };
    struct Case {
        const char* keys;
        std::vector<std::vector<int>> litPerFrame;
    } cases[] = {
        {R"("chaseSize": 3, "channelSet": "1-9")", {{1, 4, 7}, {2, 5, 8}, {3, 6, 9}, {1, 4, 7}}},
        // A size below 1 lights every channel; one beyond the set wraps the one lit channel round.
        {R"("chaseSize": 0, "channelSet": "1-4")", {{1, 2, 3, 4}, {1, 2, 3, 4}}},
        {R"("chaseSize": 2147483647, "channelSet": "1-3")", {{1}, {2}, {3}, {1}}},
    };
    for (const auto& c : cases) {
        TestPatternSingleChase chase;
        chase.Init(config(std::string(R"({"chaseValue": 255, "cycleMS": 0, )") + c.keys + "}"));
        std::vector<std::vector<int>> shown;
        for (const auto& f : frames(chase, (int)c.litPerFrame.size(), 9))
            shown.push_back(lit(f));
        EXPECT_EQ(shown, c.litPerFrame) << c.keys;
    }
}

TEST_F(TestPatterns, AColourPatternWithoutColoursDrawsNothing) {
    for (const char* text : {""}) {
        TestPatternRGBChase chase;
        chase.Init(config(std::string(R"({"channelSet": "1-9", "cycleMS": 0, "colorPattern": ")") + text + "\"}"));
        TestPatternRGBCycle cycle;
        cycle.Init(config(std::string(R"({"channelSet": "1-9", "cycleMS": 0, "colorPattern": ")") + text + "\"}"));
        for (TestPatternBase* p : {(TestPatternBase*)&chase, (TestPatternBase*)&cycle}) {
            Frame frame;
            frame.draw(*p);
            // With a cycle length of 0 the second draw follows a possible step, and it too must
            // leave the background.
            frame.draw(*p);
            EXPECT_EQ(frame.channels(0, 9), std::vector<int>(9, 0x55)) << text;
        }
    }
}

TEST_F(TestPatterns, ColourTextReadsTwoDigitsAByte) {
    TestPatternRGBCycle cycle;
    // The text splits into "1g" and "2": the first is read up to the g as 1, the second as 2, and
    // the missing third byte becomes 0.
    cycle.Init(config(R"({"channelSet": "1-6", "cycleMS": 1000, "colorPattern": "1g2"})"));
    Frame frame;
    frame.draw(cycle);
    EXPECT_EQ(frame.channels(0, 6), (std::vector<int>{1, 2, 0, 1, 2, 0}));
}

TEST_F(TestPatterns, ARepeatedConfigurationKeepsTheStepPosition) {
    std::string keys = std::string(R"({"channelSet": "1-3", "colorPattern": ")") + RGB + R"(", "cycleMS": 0})";
    TestPatternRGBCycle cycle;
    cycle.Init(config(keys));
    frames(cycle, 1, 3); // shows red, steps to green
    cycle.Init(config(keys));
    // Had Init reset the step, this frame would be red again. Drawing green also steps on to blue,
    // the colour the last check expects.
    EXPECT_EQ(frames(cycle, 1, 3)[0], (std::vector<int>{0, 255, 0}));
    // Only the timer restarts when the cycle length changes: a long cycle shows the same colour twice.
    cycle.Init(config(std::string(R"({"channelSet": "1-3", "colorPattern": ")") + RGB + R"(", "cycleMS": 60000})"));
    EXPECT_EQ(frames(cycle, 2, 3), (std::vector<std::vector<int>>{{0, 0, 255}, {0, 0, 255}}));
}

TEST_F(TestPatterns, ADisabledPatternZeroesExactlyItsRanges) {
    TestPatternRGBFill fill;
    fill.Init(config(R"({"color1": 9, "color2": 9, "color3": 9, "channelSet": "2-3;6"})"));
    // A disabled pattern keeps its ranges: channels 2, 3 and 6, at indices 1, 2 and 5, become 0
    // rather than 9, and their neighbours stay at 0x55.
    fill.enabled = 0;
    Frame frame;
    frame.draw(fill);
    EXPECT_EQ(frame.channels(0, 7), (std::vector<int>{0x55, 0, 0, 0x55, 0x55, 0, 0x55}));
}

} // namespace
