/*
 * Checks the state a segment keeps rather than what it draws: effect defaults, setters, bounds,
 * the segment list, and who owns its buffers. Most tests change a setting and then look at the
 * side effects, namely the stateChanged flag, the reset option, the blanked pixels or the shared
 * byte count in Segment::_usedSegmentData. That count and the remembered palette outlive a single
 * strip, so tests compare the count with its value at their start, and the fixture restores the
 * rest as it ends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "WledStrip.h"

namespace {

class SegmentSettings : public ::testing::Test {
protected:
    SegmentSettings() : w(10) {
        // Defaults are the key=value pairs in the last field of the text. Mode 5 names a palette
        // and mode 6 does not, which lets the tests see a palette being replaced and then given
        // back.
        w.s.modeData[5] = "Five@!;;;pal=5,sx=24,rev=0,m12=3";
        w.s.modeData[6] = "Six@!;;;c3=40,o2=1,mi=1";
    }
    ~SegmentSettings() override {
        // Give back anything a test left remembered, for the tests after it.
        w.s.modeData[7] = "Seven@;;";
        // This body runs before the member w is destroyed, so the strip and its segment are still
        // there to take the change.
        w.seg().setMode(7, true);
    }
    WledStrip w;
};

TEST_F(SegmentSettings, EffectChangeLoadsDefaults) {
    Segment& seg = w.seg();
    seg.palette = 3;
    seg.setOption(SEG_OPTION_REVERSED, true);
    stateChanged = false;

    seg.setMode(0); // the current effect
    EXPECT_FALSE(stateChanged);
    // Id 10 is refused as reserved and id 200 because it lies beyond the 188 effects; neither may
    // raise stateChanged.
    seg.setMode(10, true); // reserved
    seg.setMode(200, true);
    EXPECT_EQ(seg.mode, 0);
    EXPECT_FALSE(stateChanged);

    seg.setMode(5, true);
    EXPECT_EQ(seg.mode, 5);
    EXPECT_TRUE(stateChanged);
    EXPECT_EQ(seg.palette, 5);
    EXPECT_EQ(seg.speed, 24);
    // The text of mode 5 gives no intensity, so it falls back to 128 instead of keeping an older
    // value.
    EXPECT_EQ(seg.intensity, 128);
    EXPECT_FALSE(seg.getOption(SEG_OPTION_REVERSED));
    EXPECT_EQ(seg.map1D2D(), 3);

    seg.speed = 1;
    seg.setMode(6, true);
    EXPECT_EQ(seg.palette, 3); // given back
    EXPECT_EQ(seg.map1D2D(), 0);
    EXPECT_EQ(seg.speed, 128);
    // custom3 holds five bits, so 40 is stored as 8.
    EXPECT_EQ(seg.custom3, 40 & 31);
    EXPECT_FALSE(seg.check1);
    EXPECT_TRUE(seg.check2);
    EXPECT_TRUE(seg.getOption(SEG_OPTION_MIRROR));

    // Without loading defaults only the effect changes; the strip caps the id.
    seg.setMode(5);
    EXPECT_EQ(seg.palette, 3);
    // 250 is lowered to 187, the highest of the 188 ids.
    w.s.setMode(0, 250);
    EXPECT_EQ(seg.mode, 187);
    w.s.setMode(3, 0); // no such segment
    EXPECT_EQ(seg.mode, 187);
}

TEST_F(SegmentSettings, Setters) {
    Segment& seg = w.seg();
    // Inputs up to 255 are stored as they are. Larger ones count steps of 32 above 1900 and are
    // clamped: 10091 − 1900 = 8191, which is 255 steps, while 300 lies below the range and gives
    // 0.
    struct {
        uint16_t in;
        uint8_t cct;
    } ccts[] = {{300, 0}, {10091, 255}, {40000, 255}, {200, 200}, {1900 + 32 * 10, 10}};
    for (const auto& c : ccts) {
        seg.setCCT(c.in);
        EXPECT_EQ(seg.cct, c.cct) << c.in;
    }
    stateChanged = false;
    // The cct is 10 from the last case, so this call is a change and the repeat is not; the repeat
    // must leave the raised flag alone.
    seg.setCCT(200);
    seg.setCCT(200);
    EXPECT_TRUE(stateChanged);
    stateChanged = false;
    seg.setCCT(200);
    EXPECT_FALSE(stateChanged);

    seg.setOption(SEG_OPTION_RESET, true);
    EXPECT_FALSE(stateChanged);
    seg.setOpacity(100);
    EXPECT_TRUE(stateChanged);

    // A segment lighting nothing of the bus.
    Segment off(10, 12);
    off.refreshLightCapabilities();
    EXPECT_EQ(off.capabilities, 0);
    // With no capabilities, slot 0 refuses black and slot 1 refuses a colour. Slot 3 does not
    // exist, and setting the colour already held is no change. Slot 2 has no such limit.
    EXPECT_FALSE(off.setColor(0, 0));
    EXPECT_FALSE(off.setColor(1, 0xFF0000));
    EXPECT_FALSE(off.setColor(3, 0xFF0000));
    EXPECT_FALSE(off.setColor(0, off.colors[0]));
    EXPECT_EQ(off.colors[0], 0xFFAA00u);
    EXPECT_EQ(off.colors[1], 0u);
    EXPECT_TRUE(off.setColor(2, 0xFF0000));
    EXPECT_TRUE(seg.setColor(0, 0));
    w.s.setColor(1, 0x00FF00);
    EXPECT_EQ(seg.colors[1], 0x00FF00u);
    seg.setPalette(100);
    EXPECT_EQ(seg.palette, 0);
    seg.setPalette(250);
    EXPECT_EQ(seg.palette, 0);
}

TEST_F(SegmentSettings, SegmentList) {
    w.s.segments.emplace_back(2, 4);
    w.s.segments.emplace_back(4, 6);
    w.s.segments.emplace_back(6, 8);
    // Equal bounds disable segment 2 but leave it in the list until purgeSegments, so ids stay put
    // until then.
    w.s.setSegment(2, 5, 5);
    w.s.setMainSegmentId(3);
    w.s.purgeSegments();
    ASSERT_EQ(w.s.getSegmentsNum(), 3);
    // The main segment was id 3, and after the purge the ids end at 2, so the choice falls back to
    // 0.
    EXPECT_EQ(w.s.mainSegment, 0);
    EXPECT_EQ(w.s.getLastActiveSegmentId(), 2);
    EXPECT_EQ(w.s.getActiveSegmentsNum(), 3);
    w.s.purgeSegments(true);
    ASSERT_EQ(w.s.getSegmentsNum(), 1);
    EXPECT_EQ(w.seg().stop, 10);
    // An id past the end of the list yields segment 0 instead of reading outside it.
    EXPECT_EQ(&w.s.getSegment(7), &w.s.segments[0]);

    // A segment past the end of the strip is removed, one reaching past it is cut.
    w.s.segments.emplace_back(12, 14);
    w.s.segments.emplace_back(8, 30);
    w.s.fixInvalidSegments();
    ASSERT_EQ(w.s.getSegmentsNum(), 2);
    EXPECT_EQ(w.seg(1).stop, 10);
    EXPECT_EQ(w.seg(1).capabilities, 1);
    EXPECT_TRUE(w.s.checkSegmentAlignment());
}

TEST_F(SegmentSettings, Bounds) {
    Segment& seg = w.seg();
    seg.fill(0xFF);
    seg.resetIfRequired();
    seg.setOption(SEG_OPTION_RESET, false);
    // A wrong value on purpose: finding 1 again further down shows that set refreshed it.
    seg.capabilities = 0;

    // The bounds are the current ones, and grouping 0 and offset UINT16_MAX ask for no change, so
    // set must return without blanking or resetting.
    seg.set(0, 10, 0, 0, UINT16_MAX);
    EXPECT_EQ(w.lit().size(), 10u); // untouched
    EXPECT_FALSE(seg.getOption(SEG_OPTION_RESET));

    seg.set(0, 5);
    EXPECT_TRUE(w.lit().empty()); // the old range blanked
    EXPECT_EQ(seg.stop, 5);
    EXPECT_TRUE(seg.getOption(SEG_OPTION_RESET));
    EXPECT_EQ(seg.capabilities, 1);

    seg.set(2, 50, 3, 1, 4);
    EXPECT_EQ(seg.start, 2);
    EXPECT_EQ(seg.stop, 10);
    EXPECT_EQ(seg.grouping, 3);
    EXPECT_EQ(seg.spacing, 1);
    EXPECT_EQ(seg.offset, 4);

    // A pixel cache made for the old bounds is dropped with them.
    seg.setUpLeds();
    // The range grows from 8 to 10 pixels, so a kept cache would have been too short for position
    // 9.
    seg.set(0, 10, 1, 0, 0);
    EXPECT_EQ(seg.leds, nullptr);
    seg.setPixelColor(9, 0xFF);
    EXPECT_EQ(w.pixels()[9], 0xFFu);

    // Bounds ending before they start (a start kept from before on a matrix can give them) hold no pixels.
    w.clear();
    // Written directly because set would refuse such bounds. Stop minus start is −5, which in 16
    // bits would be a length of 65531.
    seg.start = 8;
    seg.stop = 3;
    EXPECT_EQ(seg.virtualLength(), 0);
    seg.fill(0xFF);
    EXPECT_TRUE(w.lit().empty());

    seg.setOption(SEG_OPTION_RESET, false);
    // A stop before the start disables the segment, which is stored as stop 0.
    seg.set(10, 5);
    EXPECT_EQ(seg.stop, 0);
    EXPECT_TRUE(seg.getOption(SEG_OPTION_RESET));
    EXPECT_FALSE(seg.isActive());
}

TEST_F(SegmentSettings, Differences) {
    Segment a(0, 10), b(0, 10);
    EXPECT_EQ(a.differs(b), 0);
    b.setOption(SEG_OPTION_RESET, true);
    b.check1 = true;
    EXPECT_EQ(a.differs(b), 0);
    b.opacity = 1;
    b.setOption(SEG_OPTION_SELECTED, false);
    b.colors[2] = 1;
    b.offset = 1;
    // Four kinds of difference give four separate bits, 165 together; the reset option and check1
    // do not count.
    EXPECT_EQ(a.differs(b), 1 | 4 | 32 | 128);
    b.stopY = 2;
    b.custom3 = 1;
    b.setOption(SEG_OPTION_MIRROR, true);
    // The three further changes add the bits 2, 8 and 16, leaving just 64 unset.
    EXPECT_EQ(a.differs(b), 0xFF & ~64);
}

TEST(SegmentData, BudgetIsShared) {
    EngineClock clock;
    uint16_t before = Segment::_usedSegmentData;
    Segment a, b;
    ASSERT_TRUE(a.allocateData(20000));
    a.data[0] = 42;
    // Either size fits alone, but the 33000 bytes together exceed the limit shared by the
    // segments. A refusal must leave data null and the count unchanged.
    EXPECT_FALSE(b.allocateData(13000));
    EXPECT_EQ(b.data, nullptr);
    uint8_t* kept = a.data;
    // Asking again for the size already held returns the same block with its contents, so an
    // effect may call this on each run.
    EXPECT_TRUE(a.allocateData(20000));
    EXPECT_EQ(a.data, kept);
    EXPECT_EQ(a.data[0], 42);
    a.deallocateData();
    EXPECT_TRUE(b.allocateData(13000));
    EXPECT_EQ(Segment::_usedSegmentData, before + 13000);
    b.setOption(SEG_OPTION_RESET, true);
    b.resetIfRequired();
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(Segment::_usedSegmentData, before);
}

TEST(SegmentData, CopiesOwnTheirStateAndMovesTakeIt) {
    WledStrip w(10);
    uint16_t before = Segment::_usedSegmentData;
    Segment& seg = w.seg();
    seg.name = strdup("text");
    ASSERT_TRUE(seg.allocateData(16));
    seg.data[3] = 7;
    seg.setUpLeds();
    seg.leds[9] = CRGB(1, 2, 3);
    seg.transition = new Transition();
    seg.transition->briT = 9;
    seg.transition->modeP = 4;
    seg.createjMap();

    Segment copy(seg);
    EXPECT_NE(copy.name, seg.name);
    EXPECT_STREQ(copy.name, "text");
    EXPECT_NE(copy.data, seg.data);
    EXPECT_EQ(copy.data[3], 7);
    EXPECT_NE(copy.leds, seg.leds);
    EXPECT_EQ(copy.leds[9], CRGB(1, 2, 3));
    ASSERT_NE(copy.transition, nullptr);
    EXPECT_EQ(copy.transition->briT, 9);
    // A copied transition keeps its brightness but starts afresh at the current time with modeP 0.
    EXPECT_EQ(copy.transition->modeP, 0);
    EXPECT_EQ(copy.transition->start, w.ms);
    EXPECT_FALSE(copy.jMap);
    // Original and copy each account for 16 bytes.
    EXPECT_EQ(Segment::_usedSegmentData, before + 32);

    Segment assigned(0, 3);
    assigned.allocateData(100);
    assigned = copy;
    // The 100 bytes held before the assignment are given back, leaving three blocks of 16.
    EXPECT_EQ(Segment::_usedSegmentData, before + 48);

    Segment moved(std::move(copy));
    // Reading the moved-from segment is intended: its pointers must be null, or two segments would
    // release the same memory.
    EXPECT_EQ(copy.name, nullptr);
    EXPECT_EQ(copy.data, nullptr);
    EXPECT_EQ(copy.dataLen, 0);
    EXPECT_EQ(copy.leds, nullptr);
    EXPECT_EQ(copy.transition, nullptr);
    EXPECT_EQ(moved.data[3], 7);
    Segment movedAgain;
    movedAgain = std::move(seg);
    EXPECT_TRUE(movedAgain.jMap);
    EXPECT_FALSE(seg.jMap);
    EXPECT_EQ(Segment::_usedSegmentData, before + 48);
}

TEST(SegmentRows, TallMatrixKeepsEveryRow) {
    WledStrip w(600);
    w.s.isMatrix = true;
    // Two panels stacked to 300 rows, beyond what eight bits can hold; 300 would be cut to 44.
    w.s.panel = {Panel{0, 0, 2, 200, 0}, Panel{0, 200, 2, 100, 0}};
    ASSERT_TRUE(w.s.finalizeInit());
    w.s.makeAutoSegments(true);
    EXPECT_EQ(Segment::maxHeight, 300);
    EXPECT_EQ(w.seg().stopY, 300);
    w.seg().set(0, 2, 1, 0, 0, 10, 290);
    EXPECT_EQ(w.seg().startY, 10);
    EXPECT_EQ(w.seg().stopY, 290);
    w.seg().fill(0x010203);
    EXPECT_EQ(w.lit().size(), 2u * 280);
    // The last row drawn is 289, and with two pixels a row its second pixel has index 579.
    EXPECT_EQ(w.pixels()[2 * 289 + 1], 0x010203u);
    w.seg().set(0, 2, 1, 0, 0, 250, 100); // rows ending above their start
    EXPECT_FALSE(w.seg().isActive());
}

} // namespace

namespace {

TEST(SegmentData, SharedPixelCache) {
    EngineClock clock;
    for (int pixels : {10, 0}) {
        WS2812FXExt s;
        // Must be set before finalizeInit, which provides the shared buffer; segments then point
        // into it at their start index instead of allocating.
        s.useLedsArray = true;
        s.bus.setLength(pixels);
        WS2812FXExt::pushCurrent(&s);
        s.finalizeInit();
        s.makeAutoSegments(true);
        ASSERT_NE(Segment::_globalLeds, nullptr);
        s.segments[0].setUpLeds();
        EXPECT_EQ(s.segments[0].leds, Segment::_globalLeds);
        if (pixels) {
            s.segments.emplace_back(4, 8);
            s.segments.emplace_back(8, 30); // reaches past the shared buffer
            s.segments[1].setUpLeds();
            s.segments[2].setUpLeds();
            EXPECT_EQ(s.segments[1].leds, Segment::_globalLeds + 4);
            EXPECT_EQ(s.segments[2].leds, nullptr);
            Segment copy(s.segments[1]);
            EXPECT_EQ(copy.leds, s.segments[1].leds);
        }
        s.segments[0].set(0, 1); // drops its place in the shared buffer, frees nothing
        EXPECT_EQ(s.segments[0].leds, nullptr);
        // The strip leaves the stack before it goes out of scope, so no pointer to a destroyed
        // strip stays current.
        WS2812FXExt::popCurrent();
    }
    EXPECT_EQ(Segment::_globalLeds, nullptr);
}

} // namespace

namespace {

TEST(SegmentData, CacheKeepsToItsOwnSize) {
    WledStrip w(10);
    w.s.setSegment(0, 0, 5);
    w.seg().setUpLeds();
    w.s.makeAutoSegments(); // widens the one segment without asking it
    ASSERT_EQ(w.seg().stop, 10);
    // The cache still has five entries. The write must reach the strip without touching memory
    // past the cache.
    w.seg().setPixelColor(9, 0xFF);
    EXPECT_EQ(w.pixels()[9], 0xFFu);
    EXPECT_EQ(w.seg().getPixelColor(9), 0u); // not in the cache
    w.seg().setPixelColor(4, 0xFF00);
    EXPECT_EQ(w.seg().getPixelColor(4), 0xFF00u);
}

} // namespace
