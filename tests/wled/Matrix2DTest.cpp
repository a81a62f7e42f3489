/*
 * Draws through a segment onto a small LED grid and compares the lit cells with coordinates worked
 * out by hand. The fixture's build sets up the bus, the panel and one automatic segment in that
 * order, and each test then draws through that segment. Results are read back from the strip's
 * pixels, either as (x, y) sets or as colours. Tests that draw several shapes clear the strip
 * between them, since lit cells otherwise add up.
 */
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "WledStrip.h"

namespace {

constexpr uint32_t red = 0xFF0000;

// A strip of one panel, its single segment covering the grid.
class Matrix : public ::testing::Test {
protected:
    // The matrix flag and panel must be in place before finalizeInit, which turns them into the
    // mapping table or drops to 1D. The segment is made last so that it takes the finished grid
    // size.
    void build(uint16_t width, uint16_t height, uint8_t options = 0) {
        w.s.bus.setLength(width * height);
        w.s.isMatrix = true;
        w.s.panel = {Panel{0, 0, width, height, options}};
        ASSERT_TRUE(w.s.finalizeInit());
        w.s.makeAutoSegments(true);
    }
    // Lit cells as (x, y) of a grid `width` wide with the identity map.
    std::set<std::pair<int, int>> cells(int width) const {
        // w.lit() gives pixel indices, so on a serpentine panel the odd rows would come out with x
        // reversed.
        std::set<std::pair<int, int>> out;
        for (int i : w.lit())
            out.insert({i % width, i / width});
        return out;
    }
    WledStrip w{1};
};

TEST_F(Matrix, PanelMapIdentityAndSerpentine) {
    build(16, 8);
    EXPECT_EQ(w.s.customMappingTable[16 + 0], 16);
    // Option 8 makes the odd rows run backwards: row 1 starts at index 31 and ends at 16.
    build(16, 8, 8);
    EXPECT_EQ(w.s.customMappingTable[16 + 0], 31);
    EXPECT_EQ(w.s.customMappingTable[16 + 15], 16);
}

TEST_F(Matrix, PanelOneLineHighFallsBackTo1D) {
    // Set up by hand because build asserts that finalizeInit succeeds, while this test looks just
    // at the state left behind.
    w.s.bus.setLength(16);
    w.s.isMatrix = true;
    w.s.panel = {Panel{0, 0, 16, 1, 0}};
    w.s.finalizeInit();
    EXPECT_FALSE(w.s.isMatrix);
    EXPECT_EQ(Segment::maxWidth, 16);
    EXPECT_EQ(Segment::maxHeight, 1);
    EXPECT_EQ(w.seg().stop, 16);
}

TEST_F(Matrix, MirrorsOfBothAxes) {
    build(10, 8);
    Segment& seg = w.seg();
    // Covers x 4 to 7 and y 2 to 5, as both stops are exclusive. With both mirrors on, the corner
    // (0, 0) is therefore repeated at x 4 and 7 and y 2 and 5.
    seg.set(4, 8, 1, 0, 0, 2, 6);
    seg.setOption(SEG_OPTION_MIRROR, true);
    seg.setOption(SEG_OPTION_MIRROR_Y, true);
    w.clear();
    seg.setPixelColorXY(0, 0, red);
    EXPECT_EQ(cells(10), (std::set<std::pair<int, int>>{{4, 2}, {7, 2}, {4, 5}, {7, 5}}));
    w.clear();
    // The first column past the virtual width and a negative row are both dropped, not wrapped or
    // clamped.
    seg.setPixelColorXY(static_cast<int>(seg.virtualWidth()), 0, red);
    seg.setPixelColorXY(0, -1, red);
    EXPECT_TRUE(w.lit().empty());
}

TEST_F(Matrix, CharactersInEveryFont) {
    // One byte per glyph row, with the leftmost column in the top bit: 0x20 lights x = 2.
    // Comparing whole sets also catches stray pixels outside the glyph.
    struct {
        uint8_t w, h;
        std::vector<uint8_t> rows;
    } fonts[] = {
        {4, 6, {0x20, 0x50, 0x70, 0x50, 0x50, 0x00}},
        {5, 8, {0x00, 0x00, 0x60, 0x90, 0xF0, 0x90, 0x90, 0x00}},
        {6, 8, {0x38, 0x44, 0x44, 0x44, 0x7C, 0x44, 0x44, 0x00}},
        {7, 9, {0x00, 0x10, 0x38, 0x28, 0x6C, 0x7C, 0xC6, 0xC6, 0x00}},
        {5, 12, {0x00, 0x60, 0x90, 0x90, 0x90, 0xF0, 0x90, 0x90, 0x90, 0x90, 0x00, 0x00}},
    };
    build(16, 16);
    for (const auto& f : fonts) {
        w.clear();
        w.seg().drawCharacter('A', 0, 0, f.w, f.h, red, 0);
        std::set<std::pair<int, int>> expected;
        for (int y = 0; y < f.h; y++)
            for (int x = 0; x < f.w; x++)
                if (f.rows[y] & (0x80 >> x))
                    expected.insert({x, y});
        EXPECT_EQ(cells(16), expected) << int(f.w) << "x" << int(f.h);
        for (int i : w.lit())
            EXPECT_EQ(w.pixels()[i], red);
    }
    w.clear();
    // Neither a size without a font, 5x9, nor a code past the printable range, 127, may draw
    // anything.
    w.seg().drawCharacter('A', 0, 0, 5, 9, red, 0);
    w.seg().drawCharacter(127, 0, 0, 5, 8, red, 0);
    EXPECT_TRUE(w.lit().empty());
}

TEST_F(Matrix, MoveXOverAWideSegmentEnds) {
    // 300 columns do not fit in a byte, so a width or x cut to 8 bits would stop at 44. Colours
    // start at 1 to keep the first cell from being black.
    build(300, 2);
    Segment& seg = w.seg();
    for (int x = 0; x < 300; x++)
        seg.setPixelColorXY(x, 1, static_cast<uint32_t>(x + 1));
    // A positive shift pulls colours from the right, so cell 0 takes the 2 from cell 1. The shift
    // by -2 then carries that 2 from cell 0 to cell 2.
    seg.moveX(1);
    EXPECT_EQ(seg.getPixelColorXY(0, 1), 2u);
    EXPECT_EQ(seg.getPixelColorXY(298, 1), 300u);
    EXPECT_EQ(seg.getPixelColorXY(299, 1), 300u) << "a cell no source reaches keeps its colour";
    seg.moveX(-2);
    EXPECT_EQ(seg.getPixelColorXY(2, 1), 2u);
}

TEST_F(Matrix, DrawingOperations) {
    build(9, 9);
    Segment& seg = w.seg();
    seg.drawArc(4, 4, 0, red, 0x00FF00);
    EXPECT_EQ(w.lit(), (std::vector<int>{4 * 9 + 4}));
    EXPECT_EQ(w.pixels()[40], 0x00FF00u) << "the centre lies inside the ring";

    w.clear();
    // Both ends are included, and the longer axis decides the count: x 0 to 8 gives 9 cells.
    seg.drawLine(0, 0, 8, 4, red);
    EXPECT_EQ(w.lit().size(), 9u);
    EXPECT_EQ(w.pixels()[4 * 9 + 8], red);
    w.clear();
    seg.drawLine(0, 0, 9, 0, red);
    EXPECT_TRUE(w.lit().empty()) << "an end outside the segment draws nothing";

    w.clear();
    seg.draw_circle(4, 4, 2, CRGB(red));
    std::set<std::pair<int, int>> ring = cells(9);
    EXPECT_EQ(ring.size(), 12u);
    EXPECT_TRUE(ring.count({4, 2}) && ring.count({6, 4}) && !ring.count({4, 4}));
    w.clear();
    // Centred on the corner, the plus shape of radius 1 loses its two arms outside the grid and
    // keeps three cells.
    seg.fill_circle(0, 0, 1, CRGB(red));
    EXPECT_EQ(cells(9), (std::set<std::pair<int, int>>{{0, 0}, {1, 0}, {0, 1}}));

    w.clear();
    // Positions are in 1/256 of a cell. With no fraction the whole weight of 255 lands on one
    // cell, giving 200 * 255 >> 8 = 199 = 0xC7, and the neighbours stay dark.
    seg.wu_pixel(2 << 8, 3 << 8, CRGB(200, 100, 0));
    EXPECT_EQ(seg.getPixelColorXY(2, 3), 0xC76300u) << "a whole cell takes the colour at weight 255";
    EXPECT_EQ(w.lit().size(), 1u);
}

TEST_F(Matrix, BlursAndFades) {
    // Two rows, because a panel one row high would fall back to 1D. The second row also shows that
    // blurRow stays within its own.
    build(5, 1 + 1);
    Segment& seg = w.seg();
    seg.setPixelColorXY(2, 0, 0xC8C8C8);
    seg.blurRow(0, 128);
    // Each neighbour receives half of the blur amount: 200 * 64 / 256 = 50 = 0x32.
    EXPECT_EQ(seg.getPixelColorXY(1, 0), 0x323232u);
    EXPECT_EQ(seg.getPixelColorXY(3, 0), 0x323232u);
    EXPECT_EQ(seg.getPixelColorXY(0, 1), 0u);
    // Fades one cell and leaves (1, 0) alone. The step from 50 to 49 there comes from nscale8, as
    // 50 * 255 >> 8 = 49.
    seg.fadePixelColorXY(2, 0, 128);
    seg.nscale8(255);
    EXPECT_EQ(seg.getPixelColorXY(1, 0), 0x313131u);
}

} // namespace
