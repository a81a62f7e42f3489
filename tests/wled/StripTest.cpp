/*
 * Checks the strip as a whole: when service runs effects, how frame rate and current are worked
 * out, the limits on pixel indices and length, and which strip counts as current. The fixture
 * installs a recording effect that notes the segment it ran for and returns a delay the test
 * chooses. Time moves only when a test adds to w.ms, so each step decides exactly which segments
 * are due.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "WledStrip.h"

namespace {

constexpr uint8_t testMode = 5;

// What the test effect saw on each run.
std::vector<uint8_t> runs;
// Delay in milliseconds that the recording effect asks for. It is a global because effects are
// plain functions without arguments.
uint16_t nextDelay = 0;

uint16_t recordingEffect() {
    // Effects find their strip through strip(), so the fixture's strip must be the current one
    // while service runs.
    runs.push_back(strip()->segmentIndex);
    return nextDelay;
}

class Strip : public ::testing::Test {
protected:
    Strip() : w(30) {
        // These globals outlive a test, so they are put back before each one.
        runs.clear();
        nextDelay = 0;
        w.s.modeFunctions[testMode] = recordingEffect;
        w.s.modeData[testMode] = "Recording@;;";
        w.s.transitionDur = 0; // the effect change shows at once
        w.s.setMode(0, testMode);
    }
    WledStrip w;
};

TEST_F(Strip, EffectTable) {
    ASSERT_EQ(w.s.modeCount, 188);
    WS2812FXExt fresh;
    ASSERT_EQ(fresh.modeFunctions.size(), 188u);
    ASSERT_EQ(fresh.modeData.size(), 188u);
    EXPECT_STREQ(fresh.modeData[0], "Solid");
    // Every id has a text; ids without an effect say so.
    for (int i = 1; i < 188; i++)
        EXPECT_TRUE(fresh.modeData[i] && fresh.modeData[i][0]) << i;
    EXPECT_STREQ(fresh.modeData[187], "RSVD");
    // Solid fills the segment with colour slot 0.
    w.s.setMode(0, 0);
    w.s.service();
    EXPECT_EQ(w.pixels(), std::vector<uint32_t>(30, 0xFFAA00));
}

TEST_F(Strip, ServiceWaitsForTheMinimumShowDelay) {
    w.s.service();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(w.s.lastShow, w.ms);
    // Too soon: the effect is due, as it asked for no delay, but a show was made 5 ms ago.
    w.ms += 5;
    w.s.service();
    EXPECT_EQ(runs.size(), 1u);
    w.ms += 10; // 15 ms after the last show
    w.s.service();
    EXPECT_EQ(runs.size(), 2u);
    EXPECT_EQ(w.s.now, w.ms);
    EXPECT_EQ(w.s.virtualSegmentLength, 0);
    EXPECT_FALSE(w.s.isServicing);
}

TEST_F(Strip, ServiceRunsOnlyDueSegmentsInTheirOwnPositions) {
    w.s.segments.emplace_back(10, 20);
    w.s.segments.emplace_back(20, 30);
    w.s.segments[2].mode = testMode;
    w.s.setSegment(1, 10, 5); // disabled
    EXPECT_EQ(w.seg(1).stop, 0);
    w.s.service();
    // The disabled segment is skipped without renumbering, so the third one still sees index 2.
    EXPECT_EQ(runs, (std::vector<uint8_t>{0, 2}));

    // An effect asking for 1000 ms is not run again before then.
    nextDelay = 1000;
    w.ms += 20;
    w.s.service();
    // The run before this one returned 1000, so 20 ms later neither segment is due and the total
    // stays at four.
    w.ms += 20;
    w.s.service();
    EXPECT_EQ(runs.size(), 4u);
    w.ms += 1000;
    w.s.service();
    EXPECT_EQ(runs.size(), 6u);
}

TEST_F(Strip, FrozenSegmentIsSkippedButShown) {
    w.seg().setOption(SEG_OPTION_FREEZE, true);
    w.s.service();
    EXPECT_TRUE(runs.empty());
    // A frozen segment is still scheduled for the next frame, so it keeps being sent to the strip.
    EXPECT_EQ(w.seg().nextTime, w.ms + w.s.frameTime);
    EXPECT_EQ(w.s.lastShow, w.ms);
}

TEST_F(Strip, TransitionCapsTheEffectDelay) {
    nextDelay = 1000;
    w.seg().setOption(SEG_OPTION_TRANSITIONAL, true);
    w.s.service();
    // While the transition option is set, the requested 1000 ms is cut to one frame, or the fade
    // would show in large jumps.
    EXPECT_EQ(w.seg().nextTime, w.ms + w.s.frameTime);
    EXPECT_FALSE(w.seg().getOption(SEG_OPTION_TRANSITIONAL)); // no transition runs, so it ends at once
    w.ms += 30;
    w.s.service();
    EXPECT_EQ(w.seg().nextTime, w.ms + 1000);
}

TEST_F(Strip, FramesPerSecond) {
    w.s.cumulativeFps = 200;
    w.s.lastShow = w.ms;
    // No time has passed since lastShow, so a plain 1000 / elapsed would divide by zero.
    w.s.show(); // a second show in the same millisecond counts as 200 per second
    EXPECT_EQ(w.s.cumulativeFps, 200);
    EXPECT_EQ(w.s.getFps(), 201);
    w.ms += 2000;
    EXPECT_EQ(w.s.getFps(), 201);
    w.ms += 1;
    // More than 2000 ms without a show counts as standing still.
    EXPECT_EQ(w.s.getFps(), 0);

    w.s.setTargetFps(50);
    // 1000 / 50 is 20 ms a frame. The refused values 0 and 121 must leave both fields as they
    // were.
    EXPECT_EQ(w.s.frameTime, 20);
    for (uint8_t refused : {0, 121}) {
        w.s.setTargetFps(refused);
        EXPECT_EQ(w.s.targetFps, 50);
        EXPECT_EQ(w.s.frameTime, 20);
    }
}

TEST_F(Strip, PhysicalPixels) {
    w.s.setRange(5, 2, 0x123456);
    EXPECT_EQ(w.lit(), (std::vector<int>{2, 3, 4, 5}));
    // 65535 is the largest 16-bit value, so a 16-bit counter tested with <= would never get past
    // it.
    w.s.setRange(65530, 65535, 0xFF); // ends after the last index
    w.s.setPixelColor(30, 0xFF);
    EXPECT_EQ(w.s.getPixelColor(30), 0u);
    EXPECT_EQ(w.s.getPixelColor(3), 0x123456u);
    w.s.setPixelColor(7, 0xAA112233); // the bus keeps no white
    EXPECT_EQ(w.s.getPixelColor(7), 0x112233u);
}

TEST_F(Strip, CurrentEstimate) {
    w.s.estimateCurrentAndLimitBri();
    // With black pixels the estimate is one milliamp for each of the 30 pixels plus a fixed 100.
    EXPECT_EQ(w.s.currentMilliamps, 30 + 100);
    w.s.ablMilliampsMax = 149;
    w.s.estimateCurrentAndLimitBri();
    EXPECT_EQ(w.s.currentMilliamps, 0);
    w.s.ablMilliampsMax = 1500;
    w.s.milliampsPerLed = 0;
    w.s.estimateCurrentAndLimitBri();
    EXPECT_EQ(w.s.currentMilliamps, 0);
    // Full white on every pixel: 765 × 127 / 3546 per pixel, within the budget.
    w.s.milliampsPerLed = 55;
    w.s.setRange(0, 29, 0xFFFFFF);
    w.s.estimateCurrentAndLimitBri();
    // Multiplying first truncates just the total: 821, where 30 × 27 would give 810. With the
    // fixed part it is 951, below the budget of 1500.
    EXPECT_EQ(w.s.currentMilliamps, 30 * 765 * 127 / 3546 + 30 + 100);
}

TEST(StripLength, LongestStripIsServedAndLongerRefused) {
    WledStrip longest(65535);
    EXPECT_EQ(longest.s.length, 65535);
    longest.s.service();
    EXPECT_EQ(longest.pixels().back(), 0xFFAA00u);

    // 65536 does not fit a 16-bit length and would wrap to 0. Even a segment added by hand must
    // then draw nothing.
    WledStrip tooLong(65536);
    EXPECT_FALSE(tooLong.s.finalizeInit());
    EXPECT_EQ(tooLong.s.length, 0);
    tooLong.s.makeAutoSegments(true);
    tooLong.s.segments.emplace_back(0, 65535);
    tooLong.s.finalizeInit();
    tooLong.s.service();
    EXPECT_TRUE(tooLong.lit().empty());
}

TEST(CurrentStrip, StackPerThread) {
    WS2812FXExt* base = strip();
    EXPECT_EQ(strip(), base);
    WS2812FXExt a, b;
    WS2812FXExt::pushCurrent(&a);
    WS2812FXExt::pushCurrent(&b);
    EXPECT_EQ(strip(), &b);
    // Pushing null takes the top entry off, so the single popCurrent that follows is enough to
    // reach the base.
    WS2812FXExt::pushCurrent(nullptr);
    EXPECT_EQ(strip(), &a);
    WS2812FXExt::popCurrent();
    EXPECT_EQ(strip(), base);
    // The instance pointer does not follow the stack down: it is still b after both strips have
    // left.
    EXPECT_EQ(WS2812FX::instance, &b);
}

TEST(CurrentStrip, ModeDefaults) {
    WledStrip w(10);
    w.s.modeData[7] = "X@!,!;!;!;1;sx=24,ix=80";
    w.s.modeData[8] = "No defaults";
    w.s.modeData[9] = "X@!;;sx";
    // −1 means the key or the text is absent, which keeps it apart from a key without a value,
    // read as 0.
    struct {
        uint8_t mode;
        const char* key;
        int expected;
    } cases[] = {{7, "sx", 24}, {7, "ix", 80}, {7, "c1", -1}, {8, "sx", -1}, {9, "sx", 0}, {188, "sx", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(extractModeDefaults(c.mode, c.key), c.expected) << int(c.mode) << " " << c.key;
}

} // namespace
