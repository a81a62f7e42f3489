/*
 * Checks the random generator, fills, palettes and hue conversion that effects build on, against
 * values worked out by hand. The generator keeps its state in the global rand16seed, so a test
 * that sets the seed knows the numbers that follow. The fill tests surround the target range with
 * a marker colour to catch writes outside it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "FastLED.h"

namespace {

TEST(FastLED, RandomNumbersFollowTheSeedFormula) {
    rand16seed = 0;
    // seed 13849 = 0x3619: 0x19 + 0x36
    EXPECT_EQ(random8(), 0x19 + 0x36);
    EXPECT_EQ(rand16seed, 13849);
    uint16_t seed = rand16seed;
    seed = static_cast<uint16_t>(seed * 2053 + 13849);
    // The seed is now 3222 = 0x0C96, so the byte is 0x96 + 0x0C = 162. The cast matters when such
    // a sum passes 255 and has to wrap.
    uint8_t value = static_cast<uint8_t>((seed & 0xFF) + (seed >> 8));
    // A limit scales the byte instead of taking a remainder: 162 * 100 >> 8 = 63, always below the
    // limit.
    EXPECT_EQ(random8(100), (value * 100) >> 8);
    for (int i = 0; i < 1000; i++) {
        uint8_t r = random8(42, 50);
        ASSERT_GE(r, 42);
        ASSERT_LT(r, 50);
    }
}

TEST(FastLED, FillsAndGradients) {
    // The 9, 9, 9 background marks cells that no fill may touch.
    std::vector<CRGB> px(8, CRGB(9, 9, 9));
    fill_solid(px.data(), 3, CRGB(1, 2, 3));
    EXPECT_EQ(px[2], CRGB(1, 2, 3));
    EXPECT_EQ(px[3], CRGB(9, 9, 9));

    // Either order of the range, endpoints inclusive.
    fill_gradient_RGB(px.data(), 6, CRGB(0, 0, 200), 2, CRGB(100, 0, 0));
    EXPECT_EQ(px[2], CRGB(100, 0, 0));
    // Entry 4 is halfway between 2 and 6, so each channel is the mean of the two ends.
    EXPECT_EQ(px[4], CRGB(50, 0, 100));
    EXPECT_EQ(px[6], CRGB(0, 0, 200));
    EXPECT_EQ(px[1], CRGB(1, 2, 3));
    EXPECT_EQ(px[7], CRGB(9, 9, 9));

    // This form takes a count, not a last index: 7 pixels put the middle colour at 3 and the last
    // at 6, leaving 7 alone.
    fill_gradient_RGB(px.data(), 7, CRGB(0, 0, 0), CRGB(0, 60, 0), CRGB(0, 0, 90));
    EXPECT_EQ(px[0], CRGB(0, 0, 0));
    EXPECT_EQ(px[3], CRGB(0, 60, 0));
    EXPECT_EQ(px[6], CRGB(0, 0, 90));
    EXPECT_EQ(px[7], CRGB(9, 9, 9));

    CRGBPalette16 four(CRGB(255, 0, 0), CRGB(0, 255, 0), CRGB(0, 0, 255), CRGB(255, 255, 255));
    EXPECT_EQ(four[0], CRGB(255, 0, 0));
    EXPECT_EQ(four[5], CRGB(0, 255, 0));
    EXPECT_EQ(four[10], CRGB(0, 0, 255));
    EXPECT_EQ(four[15], CRGB(255, 255, 255));
}

TEST(FastLED, PaletteLookupAndBlendToward) {
    CRGBPalette16 p;
    p[0] = CRGB(0, 0, 0);
    p[1] = CRGB(160, 0, 32);
    p[15] = CRGB(16, 0, 0);
    // The high four bits of the index pick the entry and the low four the fraction towards the
    // next. Index 16 is entry 1 exactly; index 8 is halfway from entry 0 to 1, which NOBLEND
    // ignores.
    EXPECT_EQ(ColorFromPalette(p, 16, 255, NOBLEND), CRGB(160, 0, 32));
    EXPECT_EQ(ColorFromPalette(p, 8, 255, NOBLEND), CRGB(0, 0, 0));
    EXPECT_EQ(ColorFromPalette(p, 8, 255, LINEARBLEND), CRGB(80, 0, 16));
    // Brightness 127 halves the colour: 160 * 128 / 256 = 80.
    EXPECT_EQ(ColorFromPalette(p, 16, 127, NOBLEND), CRGB(80, 0, 16));
    EXPECT_EQ(ColorFromPalette(p, 248, 255, LINEARBLEND), CRGB(8, 0, 0)); // the last entry blends into the first

    CRGBPalette16 current, target(RainbowColors_p);
    EXPECT_EQ(target[0], CRGB(0xFF, 0, 0));
    nblendPaletteTowardPalette(current, target, 5);
    int changed = 0;
    for (int e = 0; e < 16; e++)
        for (int i = 0; i < 3; i++)
            changed += current[e][i];
    // The palette started black, so the channel sum counts the single steps taken, and the limit
    // of 5 is spent in full.
    EXPECT_EQ(changed, 5);
    // 300 calls of 48 steps allow 14400 steps, more than the 16 * 3 * 255 = 12240 that the
    // farthest target could need.
    for (int i = 0; i < 300; i++)
        nblendPaletteTowardPalette(current, target, 48);
    EXPECT_TRUE(current == target);
}

TEST(FastLED, RainbowConversion) {
    CRGB c;
    hsv2rgb_rainbow(CHSV(0, 255, 255), c);
    EXPECT_EQ(c, CRGB(255, 0, 0));
    hsv2rgb_rainbow(CHSV(96, 255, 255), c);
    EXPECT_EQ(c, CRGB(0, 255, 0));
    hsv2rgb_rainbow(CHSV(160, 255, 255), c);
    EXPECT_EQ(c, CRGB(0, 0, 255));
    hsv2rgb_rainbow(CHSV(77, 0, 255), c);
    EXPECT_EQ(c, CRGB(255, 255, 255));
    hsv2rgb_rainbow(CHSV(200, 255, 0), c);
    EXPECT_EQ(c, CRGB(0, 0, 0));
    // The counter is an int because a uint8_t would wrap before reaching 256 and never end the
    // loop.
    for (int h = 0; h < 256; h++) {
        hsv2rgb_rainbow(CHSV(static_cast<uint8_t>(h), 255, 255), c);
        EXPECT_GE(c.r + c.g + c.b, 254) << h; // full brightness all round the wheel
    }
}

} // namespace
