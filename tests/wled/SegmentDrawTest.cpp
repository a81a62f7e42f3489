/*
 * Checks how a segment turns its own positions into strip pixels, first along a plain strip, then
 * on a 16 by 16 matrix where one-dimensional positions become bars, corners or rings. A WledStrip
 * supplies in-memory pixels and becomes the current strip; the tests draw through its segment and
 * compare the strip's pixels, or the indices of the lit ones, with hand-worked values. Settings
 * carry over between the steps of a test, so their order matters. Ring shapes also need an open
 * render pass, which is set up by hand.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "WledStrip.h"
#include "overlays/wled/colors.h"

namespace {

constexpr uint32_t red = 0xFF0000;

TEST(SegmentMapping, VirtualPixelsToStripPixels) {
    // Grouping 2 with spacing 1 takes 3 pixels per position, so position 1 starts at 2 + 1 × 3 = 5
    // and lights 5 and 6. Mirroring halves the length and adds the reflections 8 and 7. With
    // offset 3, position 9 lands on 12, which wraps to 2.
    struct Case {
        const char* what;
        uint16_t start, stop;
        uint8_t grouping, spacing;
        uint16_t offset;
        uint16_t options; // extra option bits
        uint8_t opacity;
        int position;
        uint16_t length; // virtual
        std::vector<int> lit;
    } cases[] = {
        {"grouping 2, spacing 1", 2, 12, 2, 1, 0, 0, 255, 1, 4, {5, 6}},
        {"mirrored", 2, 12, 2, 1, 0, 1 << SEG_OPTION_MIRROR, 255, 1, 2, {5, 6, 7, 8}},
        {"offset 3", 0, 10, 1, 0, 3, 0, 255, 9, 10, {2}},
        {"reversed", 0, 10, 1, 0, 0, 1 << SEG_OPTION_REVERSED, 255, 0, 10, {9}},
        {"reversed and grouped", 0, 10, 3, 0, 0, 1 << SEG_OPTION_REVERSED, 255, 0, 4, {7, 8, 9}},
        {"past the end", 0, 10, 1, 0, 0, 0, 255, 10, 10, {}},
        {"opacity 0", 0, 10, 1, 0, 0, 0, 0, 4, 10, {}},
        {"switched off", 0, 10, 1, 0, 0, 0, 255, 4, 10, {}},
    };
    for (const Case& c : cases) {
        WledStrip w(20);
        Segment& seg = w.seg();
        seg.set(c.start, c.stop, c.grouping, c.spacing, c.offset);
        seg.options |= c.options;
        // The options column can only add bits; this case has to clear one, so it is picked out by
        // its name.
        if (std::string(c.what) == "switched off")
            seg.setOption(SEG_OPTION_ON, false);
        seg.opacity = c.opacity;
        EXPECT_EQ(seg.virtualLength(), c.length) << c.what;
        seg.setPixelColor(c.position, red);
        EXPECT_EQ(w.lit(), c.lit) << c.what;
    }
}

TEST(SegmentMapping, BrightnessAndReading) {
    WledStrip w(10);
    Segment& seg = w.seg();
    seg.opacity = 128;
    seg.setPixelColor(1, 0xFF00FF);
    // 255 × 128 / 256 is 127.5, truncated to 0x7F.
    EXPECT_EQ(w.pixels()[1], 0x7F007Fu);
    // Opacity 0 draws nothing, unless a transition runs (which then fades from black).
    seg.opacity = 0;
    seg.setPixelColor(1, red);
    EXPECT_EQ(w.pixels()[1], 0x7F007Fu);
    seg.setOption(SEG_OPTION_TRANSITIONAL, true);
    seg.setPixelColor(1, red);
    EXPECT_EQ(w.pixels()[1], 0u);
    seg.setOption(SEG_OPTION_TRANSITIONAL, false);

    seg.opacity = 255;
    seg.offset = 3;
    seg.setPixelColor(9, red);
    EXPECT_EQ(seg.getPixelColor(9), red);
    // Position 10 reaches strip pixel 3: 10 + 3 = 13, less the length 10. Once reversed, position
    // 0 becomes 9, and 9 + 3 wraps to the red pixel 2.
    w.s.setPixelColor(3, 0x0000FF);
    EXPECT_EQ(seg.getPixelColor(10), 0x0000FFu); // past the end reads round the segment
    seg.setOption(SEG_OPTION_REVERSED, true);
    EXPECT_EQ(seg.getPixelColor(0), red);

    // A pixel cache answers reads in its place.
    seg.setUpLeds();
    seg.setPixelColor(4, 0x102030);
    // Wipes the strip but not the cache, so the two now disagree and the read shows which one
    // answers.
    w.clear();
    EXPECT_EQ(seg.getPixelColor(4), 0x102030u);
    EXPECT_EQ(seg.getPixelColor(12), 0u);
}

TEST(SegmentMapping, FractionalPositions) {
    WledStrip w(10);
    w.seg().setPixelColor(2.5f, red, false); // strip 0, position 0.5 × 9 = 4.5
    EXPECT_EQ(w.lit(), (std::vector<int>{5}));
    w.clear();
    w.seg().setPixelColor(1.0f, red, false);
    EXPECT_EQ(w.lit(), (std::vector<int>{0}));
    w.clear();
    // Converting such values to an integer is undefined in C++, so they have to be turned away
    // before that.
    for (float outside : {1e30f, -1e30f, NAN, INFINITY})
        w.seg().setPixelColor(outside, red, false);
    Segment empty(3, 3);
    empty.setPixelColor(0.5f, red, true);
    EXPECT_TRUE(w.lit().empty());
    w.seg().setPixelColor(0.25f, 0xFFFFFF, true); // 2.25 between pixels 2 and 3
    // The values fit a weight of one minus the squared distance: 255 × (1 − 0.25²) gives 239,
    // 0xEF, and 255 × (1 − 0.75²) gives 111, 0x6F.
    EXPECT_EQ(w.pixels()[2], 0xEFEFEFu);          // the nearer pixel keeps less of its old colour
    EXPECT_EQ(w.pixels()[3], 0x6F6F6Fu);
}

TEST(SegmentDrawing, FillsFadesAndBlur) {
    WledStrip w(10);
    Segment& seg = w.seg();
    seg.set(2, 8);
    seg.fill(0xC86401);
    EXPECT_EQ(w.lit(), (std::vector<int>{2, 3, 4, 5, 6, 7}));

    seg.fade_out(255); // toward black, at least one step per channel
    EXPECT_EQ(w.pixels()[2], 0x120900u);
    seg.colors[1] = 0x0000FF;
    seg.fill(0);
    seg.fade_out(0); // 255 / 128.1 truncated, plus the one step
    EXPECT_EQ(w.pixels()[2], 0x000002u);

    seg.fill(0xC86401);
    seg.fadeToBlackBy(128);
    // A fade by 128 keeps 127 / 256 of a channel: 200 becomes 99, 100 becomes 49 and 1 becomes 0.
    EXPECT_EQ(w.pixels()[7], 0x633100u);

    seg.fill(0);
    seg.setPixelColor(3, 200u << 16);
    seg.blur(128);
    // Each neighbour gets 200 × 64 / 256 = 50 and the middle keeps 200 × 127 / 256 = 99;
    // truncation loses one.
    EXPECT_EQ(w.pixels()[4], 50u << 16);
    EXPECT_EQ(w.pixels()[5], 99u << 16);
    EXPECT_EQ(w.pixels()[6], 50u << 16);

    seg.fill(0x808080);
    seg.addPixelColor(0, 0x808080);
    seg.blendPixelColor(1, 0, 128);
    seg.fadePixelColor(2, 128);
    // Position 0 is strip pixel 2. There 0x80 + 0x80 would be 256, so the sum stops at 0xFF
    // instead of spilling into the next channel.
    EXPECT_EQ(w.pixels()[2], 0xFFFFFFu);
    EXPECT_EQ(w.pixels()[3], 0x3F3F3Fu);
    EXPECT_EQ(w.pixels()[4], 0x414141u);
}

TEST(SegmentDrawing, ColourWheel) {
    WledStrip w(10);
    struct {
        uint8_t position;
        uint32_t colour;
    } cases[] = {{0, 0xFF0000}, {255, 0xFF0000}, {85, 0x00FF00}, {170, 0x0000FF}, {128, 0x007E81}};
    for (const auto& c : cases)
        EXPECT_EQ(w.seg().color_wheel(c.position), c.colour) << int(c.position);

    for (int previous = 0; previous < 256; previous += 5) {
        int r = w.seg().get_random_wheel_index(static_cast<uint8_t>(previous));
        int d = std::abs(previous - r);
        // Distance is taken the shorter way round the wheel: 250 and 5 differ by 245, which is
        // only 10 apart.
        EXPECT_GE(std::min(d, 255 - d), 42) << previous;
    }
    // Read before the call, because setRandomColor replaces this global with the index it picks.
    uint8_t before = lastRandomIndex;
    std::array<uint8_t, 4> rgb{}, expected{};
    setRandomColor(rgb.data());
    int d = std::abs(before - lastRandomIndex);
    EXPECT_GE(std::min(d, 255 - d), 42);
    colorHStoRGB(static_cast<uint16_t>(lastRandomIndex << 8), 255, expected.data());
    EXPECT_EQ(rgb, expected);
}

class Expansion : public ::testing::Test {
protected:
    Expansion() : w(256) {
        // The WledStrip constructor has already set up a plain strip, so the matrix layout must be
        // in place before finalizeInit and makeAutoSegments run again.
        w.s.isMatrix = true;
        w.s.panel = {Panel{0, 0, 16, 16, 0}};
        w.s.finalizeInit();
        w.s.makeAutoSegments(true);
    }
    WledStrip w;
};

TEST_F(Expansion, OneDimensionalEffectsOnAMatrix) {
    Segment& seg = w.seg();
    ASSERT_TRUE(seg.is2D());
    // The upper 16 bits of an index carry a virtual strip number, counted from 1. Strip 3, index 2
    // is column 2, third row from the bottom: 13 × 16 + 2 = 210. Block ring 1 is the outline of a
    // 4 by 4 square, 12 pixels.
    struct {
        uint8_t mode;
        int index;
        uint16_t length;
        std::vector<int> lit;
    } cases[] = {
        {M12_Pixels, 20, 256, {20}},
        {M12_pBar, (3 << 16) | 2, 16, {210}},
        {M12_pCorner, 1, 16, {1, 16, 17}},
        {M12_sBlock, 1, 64, {102, 103, 104, 105, 118, 121, 134, 137, 150, 151, 152, 153}},
        {M12_jMap, 3, 256, {}},
        {7, 3, 256, {}},
    };
    for (const auto& c : cases) {
        w.clear();
        seg.setMap1D2D(c.mode);
        EXPECT_EQ(seg.virtualLength(), c.length) << int(c.mode);
        seg.setPixelColor(c.index, red);
        EXPECT_EQ(w.lit(), c.lit) << int(c.mode);
    }
    EXPECT_EQ(seg.getPixelColor(3), 0u);
    seg.setMap1D2D(M12_pBar);
    seg.setPixelColor(2, red); // a whole row
    EXPECT_EQ(w.lit().size(), 16u);
    EXPECT_EQ(w.lit().front(), 13 * 16);
}

TEST_F(Expansion, ColumnSegmentIsDrawnOnce) {
    w.s.segments.emplace_back(1, 2, 0, 16);
    Segment& column = w.s.segments[1];
    ASSERT_FALSE(column.is2D());
    column.fill(0xFF0000);
    std::vector<int> cells;
    for (int y = 0; y < 16; y++)
        cells.push_back(y * 16 + 1);
    EXPECT_EQ(w.lit(), cells);
    column.fadeToBlackBy(128); // once, not once per row
    // 255 × 127 / 256 is 126, 0x7E; a second pass would leave 62.
    EXPECT_EQ(w.pixels()[1], 0x7E0000u);
}

TEST_F(Expansion, RingsNeedARenderPass) {
    Segment& seg = w.seg();
    seg.setMap1D2D(M12_sCircle);
    for (uint8_t mode : {M12_sCircle, M12_sBlock}) {
        seg.setMap1D2D(mode);
        w.clear();
        int ring = (1 << 16) | 1;
        ASSERT_EQ(w.s.virtualSegmentLength, 0);
        seg.setPixelColor(ring, red);
        EXPECT_TRUE(w.lit().empty()) << int(mode);
        // Lights the strip's first pixel, so a ring read that wrongly fell back to index 0 would
        // return red.
        w.s.setPixelColor(0, red);
        EXPECT_EQ(seg.getPixelColor(ring), 0u) << int(mode);

        w.s.setPixelSegment(0);
        w.clear();
        seg.setPixelColor(ring, red);
        EXPECT_EQ(w.lit().size(), 1u) << int(mode);
        EXPECT_EQ(seg.getPixelColor(ring), red) << int(mode);
        w.s.virtualSegmentLength = 0;
    }

    // A segment too small for any ring draws none.
    seg.set(0, 2, 1, 0, UINT16_MAX, 0, 2);
    seg.setMap1D2D(M12_sCircle);
    // The loop left virtualSegmentLength at 0, so without this the empty result would prove
    // nothing about the size.
    w.s.setPixelSegment(0);
    w.clear();
    seg.setPixelColor((1 << 16) | 1, red);
    EXPECT_TRUE(w.lit().empty());
}

} // namespace
