/*
 * Checks how a segment turns a palette id into sixteen colours, and how palettes, effects and
 * brightness change over time. Most tests set fields on the fixture's segment, call load and
 * compare the entries with a palette built by hand. Time is driven through w.ms, so fades are
 * stepped to exact moments without waiting. The random palette also depends on a global change
 * time, which the fixture resets after each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "WledStrip.h"
#include "overlays/wled/colors.h"
#include "overlays/wled/palettes.h"

namespace {

// The position in this list is the palette id, so the order matters as much as the spelling: 5 is
// "* Colors Only", 35 is "Fire" and 73 is "* Random Cycle".
const std::vector<std::string> paletteNames = {"Default",
                                               "* Random Smooth ☾",
                                               "* Color 1",
                                               "* Colors 1&2",
                                               "* Color Gradient",
                                               "* Colors Only",
                                               "Party",
                                               "Cloud",
                                               "Lava",
                                               "Ocean",
                                               "Forest",
                                               "Rainbow",
                                               "Rainbow Bands",
                                               "Sunset",
                                               "Rivendell",
                                               "Breeze",
                                               "Red & Blue",
                                               "Yellowout",
                                               "Analogous",
                                               "Splash",
                                               "Pastel",
                                               "Sunset 2",
                                               "Beach",
                                               "Vintage",
                                               "Departure",
                                               "Landscape",
                                               "Beech",
                                               "Sherbet",
                                               "Hult",
                                               "Hult 64",
                                               "Drywet",
                                               "Jul",
                                               "Grintage",
                                               "Rewhi",
                                               "Tertiary",
                                               "Fire",
                                               "Icefire",
                                               "Cyane",
                                               "Light Pink",
                                               "Autumn",
                                               "Magenta",
                                               "Magred",
                                               "Yelmag",
                                               "Yelblu",
                                               "Orange & Teal",
                                               "Tiamat",
                                               "April Night",
                                               "Orangery",
                                               "C9",
                                               "Sakura",
                                               "Aurora",
                                               "Atlantica",
                                               "C9 2",
                                               "C9 New",
                                               "Temperature",
                                               "Aurora 2",
                                               "Retro Clown",
                                               "Candy",
                                               "Toxy Reaf",
                                               "Fairy Reaf",
                                               "Semi Blue",
                                               "Pink Candy",
                                               "Red Reaf",
                                               "Aqua Flash",
                                               "Yelblu Hot",
                                               "Lite Light",
                                               "Red Flash",
                                               "Blink Red",
                                               "Red Shift",
                                               "Red Tide",
                                               "Candy2",
                                               "Audio Responsive Ratio ☾",
                                               "Audio Responsive Hue ☾",
                                               "* Random Cycle"};

// Returns the sixteen entries by value so that tests can compare them. It is more than a plain
// read: for the random palette a load may also draw a new target and move the fade on, so the
// order of calls counts.
CRGBPalette16 load(Segment& seg, uint8_t id) {
    CRGBPalette16 out;
    seg.loadPalette(out, id);
    return out;
}

class Palettes : public ::testing::Test {
protected:
    Palettes() : w(16) {}
    // The change time is global and would otherwise carry over from the random palette test into
    // the next one.
    ~Palettes() override { randomPaletteChangeTime = 0; }
    WledStrip w;
};

TEST_F(Palettes, NameListIsJsonOfTheNames) {
    TempDir dir;
    WriteWholeFile(dir.file("names.json"), JSON_palette_names);
    // Python's parser judges the JSON, so a bad comma or escape fails here as well as a wrong
    // name. print adds the last newline, which is why the expected text ends each name with one.
    std::string out = RunCapture("python3 -c 'import json,sys; print(\"\\n\".join(json.load(open(sys.argv[1], "
                                 "encoding=\"utf-8\"))))' " +
                                 dir.file("names.json"));
    std::string expected;
    for (const std::string& n : paletteNames)
        expected += n + "\n";
    EXPECT_EQ(out, expected);
}

TEST_F(Palettes, EveryGradientEndsAt255AndFillsAllEntries) {
    for (int g = 0; g < gradientPaletteCount; g++) {
        // Entries are four bytes, a position followed by R, G, B, and position 255 marks the last
        // one.
        const uint8_t* p = gGradientPalettes[g];
        // Starting at -1 lets the first entry sit at position 0 while positions must still rise
        // strictly. The limit of 20 keeps the scan from running on if a gradient lacks its end
        // mark.
        int last = -1, n = 0;
        for (; n < 20 && p[n * 4] != 255; n++) {
            EXPECT_GT(p[n * 4], last) << g;
            last = p[n * 4];
        }
        EXPECT_LT(n, 20) << g << " has no entry at 255";
    }
}

TEST_F(Palettes, SlotPalettes) {
    Segment& seg = w.seg();
    seg.colors[0] = 0xFF0000;
    seg.colors[1] = 0x00FF00;
    seg.colors[2] = 0;
    CRGBPalette16 one = load(seg, 2);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(one[i], CRGB(255, 0, 0));
    // With a black third slot, palette 5 splits the entries between two colours, eight each.
    CRGBPalette16 only = load(seg, 5);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(only[i], i < 8 ? CRGB(255, 0, 0) : CRGB(0, 255, 0)) << i;
    // A third colour changes the layout to runs of five. That covers 15 entries, so the last one
    // returns to the first colour.
    seg.colors[2] = 0x0000FF;
    only = load(seg, 5);
    EXPECT_EQ(only[4], CRGB(255, 0, 0));
    EXPECT_EQ(only[5], CRGB(0, 255, 0));
    EXPECT_EQ(only[14], CRGB(0, 0, 255));
    EXPECT_EQ(only[15], CRGB(255, 0, 0));
}

TEST_F(Palettes, UnknownIdsBecomeDefault) {
    Segment& seg = w.seg();
    seg.palette = 7;
    for (uint8_t id : {100, 250}) {
        // Set back to a valid id each round, so that the 0 checked below must come from the
        // unknown id and not from the round before.
        seg.setPalette(7);
        seg.setPalette(id);
        EXPECT_EQ(seg.palette, 0) << int(id);
    }
    // Loading an unknown id directly also acts as palette 0, which for effect 5 means the party
    // colours.
    seg.mode = 5;
    EXPECT_EQ(load(seg, 100), CRGBPalette16(PartyColors_p));
}

TEST_F(Palettes, DefaultPaletteFollowsTheEffect) {
    Segment& seg = w.seg();
    // Palette 0 has no colours of its own; the segment's effect decides. Effect 66 gets the lava
    // gradient, and effect 5 further down gets the party colours.
    seg.mode = 66;
    CRGBPalette16 lava = load(seg, 0);
    EXPECT_EQ(lava, load(seg, 35)) << "the Fire palette is the lava gradient";
    // Short gradients give each entry its own slot, so narrow steps are not lost.
    EXPECT_EQ(lava[0], CRGB(0, 0, 0));
    EXPECT_EQ(lava[2], CRGB(18, 0, 0));
    EXPECT_EQ(lava[6], CRGB(113, 0, 0));
    EXPECT_EQ(lava[8], CRGB(142, 3, 1));
    EXPECT_EQ(lava[15], CRGB(255, 255, 71));
    seg.mode = 5;
    EXPECT_EQ(load(seg, 0), CRGBPalette16(PartyColors_p));
}

TEST_F(Palettes, TwoEntryGradientIsAStraightLine) {
    CRGBPalette16 expected;
    // With stops at the two ends alone, entries 0 and 15 hold the end colours and the rest lie
    // evenly between. Palette 17 is "Yellowout".
    fill_gradient_RGB(expected.entries, 0, CRGB(188, 135, 1), 15, CRGB(46, 7, 1));
    EXPECT_EQ(load(w.seg(), 17), expected);
}

TEST_F(Palettes, SlotColourIgnoresThePosition) {
    Segment& seg = w.seg();
    seg.palette = 0;
    seg.colors[1] = 0x123456;
    // The last argument picks colour slot 1. Under palette 0 that slot is returned for any
    // position. gamma32 is applied to the expected value too, so the check does not depend on the
    // gamma setting.
    for (uint16_t i : {0, 7, 200})
        EXPECT_EQ(seg.color_from_palette(i, true, false, 1), gamma32(0x123456));
}

TEST_F(Palettes, RandomCycleBlendsTowardTheNewPalette) {
    randomPaletteChangeTime = 1;
    Segment& seg = w.seg();
    // Five seconds outlast the change time, so the next load draws a new palette. That load still
    // returns the old colours, because the fade begins at this moment.
    w.ms += 5000;
    CRGBPalette16 previous = load(seg, 73); // a new palette is drawn; the old one shows
    w.ms += 100;
    CRGBPalette16 midway = load(seg, 73);
    w.ms += 200;
    // 300 ms after the draw the 250 ms fade is over, so this load shows the target itself. The
    // expected midpoint can be worked out just now, since the target was not visible earlier.
    CRGBPalette16 fresh = load(seg, 73);
    // Guards the check below, which would prove nothing if the drawn palette matched the old one.
    EXPECT_NE(previous, fresh);
    CRGBPalette16 expected = previous;
    // The fade spreads 128 blend steps over 250 ms, so 100 ms allow 12800 / 250 = 51 of them. Each
    // step may change up to 48 channels.
    for (int n = 0; n < 100 * 128 / 250; n++)
        nblendPaletteTowardPalette(expected, fresh, 48);
    EXPECT_EQ(midway, expected);
}

TEST_F(Palettes, TransitionSwitchesEffectHalfwayAndFadesBrightness) {
    Segment& seg = w.seg();
    seg.mode = 3;
    seg.opacity = 0;
    // Mode 3 and opacity 0 must be set before this call, which keeps them as the starting point.
    // What is assigned afterwards is the goal.
    seg.startTransition(1000);
    seg.mode = 9;
    seg.opacity = 200;
    w.ms += 400;
    // At 400 of 1000 ms the old effect still runs, as it switches at the half. Brightness moves
    // all along: 200 * 0.4 = 80, then 120 at 600 ms. The margin of 1 allows for integer rounding.
    EXPECT_EQ(seg.currentMode(seg.mode), 3);
    EXPECT_NEAR(seg.currentBri(seg.opacity), 80, 1);
    w.ms += 200;
    EXPECT_EQ(seg.currentMode(seg.mode), 9);
    EXPECT_NEAR(seg.currentBri(seg.opacity), 120, 1);
    seg.startTransition(50); // ignored while one runs
    // Brings the total to 1001 ms, just past the end, where progress reads its 16-bit maximum.
    w.ms += 401;
    EXPECT_EQ(seg.progress(), UINT16_MAX);
    // The transition is not closed by time alone: this call clears the flag and, as the effect
    // changed, asks for a reset.
    seg.handleTransition();
    EXPECT_FALSE(seg.getOption(SEG_OPTION_TRANSITIONAL));
    EXPECT_TRUE(seg.getOption(SEG_OPTION_RESET)) << "a new effect starts clean";
}

} // namespace
