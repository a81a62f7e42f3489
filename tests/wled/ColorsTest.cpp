/*
 * Checks the colour arithmetic on packed 32-bit WRGB values and the converters that fill a
 * four-byte R, G, B, W array. Packed results are compared with hand-worked integers, while the
 * converters run through one table of lambdas that each write into a zeroed array. The gamma table
 * is state that outlasts a call, so the test that rebuilds it also puts it back.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "overlays/wled/colors.h"

namespace {

using RGB = std::array<uint8_t, 4>;

TEST(Colors, BlendAndAdd) {
    // The loop below spells out the 8-bit blend per channel with weights 127 and 128. For the top
    // byte that is (16 * 127 + 240 * 128) >> 8 = 127.
    uint32_t a = 0x10203040, b = 0xF0E0D0C0;
    uint32_t expected = 0;
    for (int s = 0; s < 32; s += 8)
        expected |= ((((a >> s) & 0xFF) * 127 + ((b >> s) & 0xFF) * 128) >> 8) << s;
    EXPECT_EQ(color_blend(a, b, 128), expected);
    EXPECT_EQ(color_blend(a, b, 0), a);
    // Full weight has to return b exactly. The shift alone would lose a step, since 240 * 255 >> 8
    // is 239.
    EXPECT_EQ(color_blend(a, b, 255), b);
    EXPECT_EQ(color_blend(a, b, 0xFFFF, true), b);
    // With the 16-bit flag the weight runs to 0xFFFF, so 0x8000 is half: 255 * 0x8000 >> 16 = 127,
    // or 0x7F.
    EXPECT_EQ(color_blend(0, 0xFFFFFFFF, 0x8000, true), 0x7F7F7F7Fu);

    EXPECT_EQ(color_add(0x00FF8000, 0x00FF8000), 0x00FF8000u); // sums 510/256 scaled by 255/510
    // No channel sum passes 255 here, so nothing is scaled down and the bytes simply add.
    EXPECT_EQ(color_add(0x01102030, 0x02010203), 0x03112233u);
    EXPECT_EQ(color_add(0xFF000000, 0x80000010), 0xFF00000Au); // white saturates: 16 * 255 / 383
}

TEST(Colors, Gamma) {
    EXPECT_EQ(gamma32(0x12345678), 0x12345678u);
    EXPECT_EQ(gamma8(128), 37);
    EXPECT_EQ(gamma8(255), 255);
    // Exponent 1 makes the table an identity. The exponent 2.8 must be restored afterwards,
    // because gamma8 reads the same table in later calls.
    calcGammaTable(1.0f);
    EXPECT_EQ(gamma8(128), 128);
    calcGammaTable(2.8f);
    EXPECT_EQ(gamma8(128), 37);
    EXPECT_EQ(gamma8_cal(0, 2.2f), 0);
}

TEST(Colors, ConversionsTable) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table may not capture anything.
        void (*convert)(uint8_t*);
        RGB want;
    };
    // The mired rows sit on both sides of two steps, 475/476 and 175/176. White comes last in the
    // plain hex rows but first in the "#" row: "01020304" ends with white 4, while "#7F010203"
    // starts with white 127.
    const Case cases[] = {
        {"mired 476", [](uint8_t* c) { colorCTtoRGB(476, c); }, {255, 199, 92, 0}},
        {"mired 475", [](uint8_t* c) { colorCTtoRGB(475, c); }, {255, 213, 118, 0}},
        {"mired 175", [](uint8_t* c) { colorCTtoRGB(175, c); }, {237, 255, 239, 0}},
        {"mired 176", [](uint8_t* c) { colorCTtoRGB(176, c); }, {247, 255, 215, 0}},
        {"kelvin 6600", [](uint8_t* c) { colorKtoRGB(6600, c); }, {255, 255, 253, 0}},
        {"kelvin 1900", [](uint8_t* c) { colorKtoRGB(1900, c); }, {255, 132, 0, 0}},
        {"kelvin 10000", [](uint8_t* c) { colorKtoRGB(10000, c); }, {202, 218, 255, 0}},
        {"hue 0", [](uint8_t* c) { colorHStoRGB(0, 255, c); }, {255, 0, 0, 0}},
        {"hue 1/3", [](uint8_t* c) { colorHStoRGB(21845, 255, c); }, {0, 255, 0, 0}},
        {"hue max wraps", [](uint8_t* c) { colorHStoRGB(65535, 255, c); }, {255, 0, 0, 0}},
        {"no saturation", [](uint8_t* c) { colorHStoRGB(40000, 0, c); }, {255, 255, 255, 0}},
        {"xy y zero", [](uint8_t* c) { colorXYtoRGB(0.5f, 0.0f, c); }, {0, 0, 0, 0}},
        {"hex 6", [](uint8_t* c) { EXPECT_TRUE(colorFromHexString(c, "FF8000")); }, {255, 128, 0, 0}},
        {"hex 8", [](uint8_t* c) { EXPECT_TRUE(colorFromHexString(c, "01020304")); }, {1, 2, 3, 4}},
        {"hex 4", [](uint8_t* c) { EXPECT_FALSE(colorFromHexString(c, "FF80")); }, {0, 0, 0, 0}},
        {"hex 9", [](uint8_t* c) { EXPECT_FALSE(colorFromHexString(c, "FF8000112")); }, {0, 0, 0, 0}},
        {"hex null", [](uint8_t* c) { EXPECT_FALSE(colorFromHexString(c, nullptr)); }, {0, 0, 0, 0}},
        {"dec",
         [](uint8_t* c) {
             // 16744448 is 0xFF8000, hence 255, 128, 0. The trailing x ends the number without
             // spoiling it.
             char t[] = "16744448x";
             colorFromDecOrHexString(c, t);
         },
         {255, 128, 0, 0}},
        {"#hex",
         [](uint8_t* c) {
             char t[] = "#7F010203";
             colorFromDecOrHexString(c, t);
         },
         {1, 2, 3, 127}},
        {"Hhex",
         [](uint8_t* c) {
             char t[] = "H00FF";
             colorFromDecOrHexString(c, t);
         },
         {0, 0, 255, 0}},
        {"empty",
         [](uint8_t* c) {
             char t[] = "";
             colorFromDecOrHexString(c, t);
         },
         {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Starts at zero, so a rejected hex string that still wrote a channel would show up as a
        // mismatch.
        RGB got{};
        c.convert(got.data());
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(Colors, XYRoundTrip) {
    uint8_t rgb[4] = {255, 0, 0, 0};
    float xy[2];
    colorRGBtoXY(rgb, xy);
    EXPECT_NEAR(xy[0], 0.7006, 0.001);
    EXPECT_NEAR(xy[1], 0.2993, 0.001);
    uint8_t back[4] = {};
    colorXYtoRGB(xy[0], xy[1], back);
    // The round trip passes through rounded bytes and floats, so red may lose one step and the
    // other channels may pick up a little.
    EXPECT_GE(back[0], 254);
    EXPECT_LT(back[1], 20);
    EXPECT_LT(back[2], 20);
}

TEST(Colors, KelvinBalanceAndEstimate) {
    EXPECT_EQ(approximateKelvinFromRGB(0x00FF0000), 1900);
    EXPECT_EQ(approximateKelvinFromRGB(0x00FFFFFF), 6550);
    EXPECT_EQ(approximateKelvinFromRGB(0x000000FF), 10091);
    EXPECT_EQ(approximateKelvinFromRGB(0x00FE00FF), 6600);
    // Red is first scaled as if blue were full: 210 * 255 / 240 = 223. Two steps below 225 then
    // give 8080 + 172 = 8252.
    EXPECT_EQ(approximateKelvinFromRGB(0x00D200F0), 8080 + 86 * (225 - 223));
    // Red scales to about 127 here, which the same slope would put near 16500, so the estimate
    // stops at the 10091 cap.
    EXPECT_EQ(approximateKelvinFromRGB(0x00400080), 10091);
    EXPECT_EQ(approximateKelvinFromRGB(0x00FF00F0), 5700 + 34 * (240 - 230));

    // 1900 K corrects to 255, 132, 0: blue goes, white stays.
    EXPECT_EQ(colorBalanceFromKelvin(1900, 0x11FFFFFF), 0x11FF8400u);
    // The correction multiplies each channel: green becomes 128 * 132 / 255 = 66, or 0x42.
    EXPECT_EQ(colorBalanceFromKelvin(1900, 0x00808080), 0x00804200u);
    EXPECT_EQ(colorBalanceFromKelvin(6600, 0x00FFFFFF), 0x00FFFFFDu);
}

TEST(Colors, MinMax) {
    EXPECT_EQ(minf(1.5f, -2.0f), -2.0f);
    EXPECT_EQ(maxf(1.5f, -2.0f), 1.5f);
}

} // namespace
