/*
 * Converts and mixes LED colours, held either packed in one 32-bit word or as separate bytes
 * behind a caller's pointer. Packed colours are split by channel and rebuilt by pack, with the
 * arithmetic in between done in wider integers. Two pieces of state outlive a call: the gamma
 * table, which calcGammaTable replaces as a whole, and the last white-balance correction, reused
 * while the requested temperature stays the same.
 */
#include "colors.h"
#include "wled.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

uint8_t channel(uint32_t c, int shift) {
    return static_cast<uint8_t>(c >> shift);
}

// Each argument must already fit in 0..255, as a larger one would spill into the bits of its
// neighbour.
uint32_t pack(uint32_t w, uint32_t r, uint32_t g, uint32_t b) {
    return (w << 24) | (r << 16) | (g << 8) | b;
}

std::array<uint8_t, 256> makeGammaTable(float gamma) {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; i++)
        t[i] = gamma8_cal(static_cast<uint8_t>(i), gamma);
    return t;
}

std::array<uint8_t, 256> gammaT = makeGammaTable(2.8f);

// White balance remembers its last temperature so that repeated calls skip the conversion.
uint16_t lastKelvin = 0;
// Four bytes although only three serve as factors, because colorKtoRGB also writes a white byte.
uint8_t correctionRGB[4] = {0, 0, 0, 0};

uint8_t clampByte(float v) {
    return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

// Nearest integer, halves away from zero, limited to a byte.
uint8_t nearestByte(double v) {
    return static_cast<uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
}

// When the largest of the three (strictly above the others) is above 1, scales it to 1 and the others with it.
void scaleToOne(float& r, float& g, float& b) {
    float* big = nullptr;
    if (r > g && r > b)
        big = &r;
    else if (g > r && g > b)
        big = &g;
    else if (b > r && b > g)
        big = &b;
    if (!big || *big <= 1.0f)
        return;
    // Copied first, because big points at one of the three values about to be divided.
    float m = *big;
    r /= m, g /= m, b /= m;
    *big = 1.0f;
}

// The sRGB transfer curve, taking linear 0.5 to about 0.735. Negative input falls into the linear
// branch, which keeps it out of pow.
float companding(float v) {
    return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

uint8_t unitToByte(float v) {
    float s = 255.0f * v;
    // The negated comparison also turns NaN into 0.
    if (!(s > 0.0f))
        return 0;
    return static_cast<uint8_t>(static_cast<uint32_t>(std::min(s, 4294967040.0f)));
}

} // namespace

uint32_t color_blend(uint32_t a, uint32_t b, uint16_t blend, bool b16) {
    if (blend == 0)
        return a;
    const uint32_t scale = b16 ? 0xFFFF : 0xFF;
    const int shift = b16 ? 16 : 8;
    // Both ends return early because the shift divides by one more than scale: mixing 255 with 255
    // at blend 128 gives 65025 >> 8 = 254, so the general path would not reproduce an input
    // exactly.
    if (blend == scale)
        return b;
    uint32_t out = 0;
    for (int s = 0; s < 32; s += 8) {
        uint32_t mixed = (channel(a, s) * (scale - blend) + channel(b, s) * blend) >> shift;
        out |= (mixed & 0xFF) << s;
    }
    return out;
}

// Red sums of 300 and green sums of 100 come out as 255 and 100 * 255 / 300 = 85.
uint32_t color_add(uint32_t a, uint32_t b) {
    uint32_t r = channel(a, 16) + channel(b, 16);
    uint32_t g = channel(a, 8) + channel(b, 8);
    uint32_t bl = channel(a, 0) + channel(b, 0);
    uint32_t w = channel(a, 24) + channel(b, 24);
    uint32_t m = std::max({r, g, bl, w});
    if (m < 256)
        return pack(w, r, g, bl);
    // Scaled as a whole so the brightest channel becomes 255 and the hue stays.
    return pack(w * 255 / m, r * 255 / m, g * 255 / m, bl * 255 / m);
}

uint8_t gamma8(uint8_t v) {
    return gammaT[v];
}

uint32_t gamma32(uint32_t c) {
    return c;
}

// Adding 0.5 before truncating rounds to the nearest integer: 128 with gamma 2.8 gives 37.
uint8_t gamma8_cal(uint8_t v, float gamma) {
    return static_cast<uint8_t>(static_cast<int>(0.5f + std::pow(v / 255.0f, gamma) * 255.0f));
}

void calcGammaTable(float gamma) {
    gammaT = makeGammaTable(gamma);
}

// Splits the wheel into six sectors, with f the position inside one. Hue 65535 yields i = 6, which
// the modulo folds back to the red that hue 0 gives. Writes three bytes.
void colorHStoRGB(uint16_t hue, uint8_t sat, uint8_t* rgb) {
    float h = hue / 65535.0f * 6.0f;
    int i = static_cast<int>(h);
    float f = h - i;
    float s = sat / 255.0f;
    uint8_t p = clampByte(255.0f * (1.0f - s));
    uint8_t q = clampByte(255.0f * (1.0f - f * s));
    uint8_t t = clampByte(255.0f * (1.0f - (1.0f - f) * s));
    const uint8_t table[6][3] = {{255, t, p}, {q, 255, p}, {p, 255, t}, {p, q, 255}, {t, p, 255}, {255, p, q}};
    std::memcpy(rgb, table[i % 6], 3);
}

// A fitted curve in hundreds of kelvin with its break at 66; 6600 gives 255, 255, 253. Blue is
// fixed at 0 up to 19, so the logarithm of t - 10 is not taken for values it cannot handle. The
// buffer needs four bytes.
void colorKtoRGB(uint16_t kelvin, uint8_t* rgb) {
    double t = kelvin / 100.0;
    double r, g, b;
    if (t <= 66.0) {
        r = 255.0;
        g = 99.4708 * std::log(t) - 161.11957;
        b = t <= 19.0 ? 0.0 : 138.51773 * std::log(t - 10.0) - 305.0448;
    } else {
        r = 329.69873 * std::pow(t - 60.0, -0.13320476);
        g = 288.12216 * std::pow(t - 60.0, -0.075514846);
        b = 255.0;
    }
    rgb[0] = nearestByte(r);
    rgb[1] = nearestByte(g);
    rgb[2] = nearestByte(b);
    rgb[3] = 0;
}

void colorCTtoRGB(uint16_t mired, uint8_t* rgb) {
    struct Bin {
        uint16_t above;
        uint8_t rgb[3];
    };
    static const Bin bins[] = {{475, {255, 199, 92}},  {425, {255, 213, 118}}, {375, {255, 216, 118}},
                               {325, {255, 234, 140}}, {275, {255, 243, 160}}, {225, {250, 255, 188}},
                               {175, {247, 255, 215}}};
    // The first match wins, so the bins must stay in falling order. 300 passes 325 and stops at
    // 275; 175 or less reaches the fallback below.
    for (const Bin& bin : bins) {
        if (mired > bin.above) {
            std::memcpy(rgb, bin.rgb, 3);
            return;
        }
    }
    rgb[0] = 237, rgb[1] = 255, rgb[2] = 239;
}

void colorXYtoRGB(float x, float y, uint8_t* rgb) {
    // Luminance is taken as 1, which is why the middle term of each row below is a bare constant.
    float X = x / y;
    float Z = (1.0f - x - y) / y;
    float r = 1.656492f * X - 0.354851f - 0.255038f * Z;
    float g = -0.707196f * X + 1.655397f + 0.036152f * Z;
    float b = 0.051713f * X - 0.121364f + 1.011530f * Z;
    // Scaling comes before the curve so that the channel ratios are kept in linear light.
    scaleToOne(r, g, b);
    r = companding(r), g = companding(g), b = companding(b);
    scaleToOne(r, g, b);
    rgb[0] = unitToByte(r);
    rgb[1] = unitToByte(g);
    rgb[2] = unitToByte(b);
}

// The bytes go in without division by 255, since a common factor cancels out in the final ratios.
void colorRGBtoXY(uint8_t* rgb, float* xy) {
    float X = rgb[0] * 0.664511f + rgb[1] * 0.154324f + rgb[2] * 0.162028f;
    float Y = rgb[0] * 0.283881f + rgb[1] * 0.668433f + rgb[2] * 0.047685f;
    float Z = rgb[0] * 0.000088f + rgb[1] * 0.072310f + rgb[2] * 0.986039f;
    xy[0] = X / (X + Y + Z);
    xy[1] = Y / (X + Y + Z);
}

// "#FF8000" and "16744448" both give 255, 128, 0 with white 0. Null or empty text leaves the
// buffer untouched.
void colorFromDecOrHexString(uint8_t* rgb, char* text) {
    if (!text || !*text)
        return;
    bool hex = text[0] == '#' || text[0] == 'h' || text[0] == 'H';
    uint32_t v = static_cast<uint32_t>(hex ? std::strtoul(text + 1, nullptr, 16) : std::strtoul(text, nullptr, 10));
    rgb[0] = channel(v, 16);
    rgb[1] = channel(v, 8);
    rgb[2] = channel(v, 0);
    rgb[3] = channel(v, 24);
}

bool colorFromHexString(uint8_t* rgb, const char* text) {
    if (!text)
        return false;
    // Looking at up to nine characters is enough to tell a length of eight from anything longer.
    size_t len = strnlen(text, 9);
    if (len != 6 && len != 8)
        return false;
    uint32_t v = static_cast<uint32_t>(std::strtoul(text, nullptr, 16));
    if (len == 6) {
        rgb[0] = channel(v, 16), rgb[1] = channel(v, 8), rgb[2] = channel(v, 0);
    } else {
        // Eight digits carry white last, unlike the packed layout. The six-digit form leaves the
        // fourth byte as it was.
        rgb[0] = channel(v, 24), rgb[1] = channel(v, 16), rgb[2] = channel(v, 8), rgb[3] = channel(v, 0);
    }
    return true;
}

uint32_t colorBalanceFromKelvin(uint16_t kelvin, uint32_t colour) {
    if (kelvin != lastKelvin)
        colorKtoRGB(kelvin, correctionRGB);
    lastKelvin = kelvin;
    uint32_t r = correctionRGB[0] * channel(colour, 16) / 255;
    uint32_t g = correctionRGB[1] * channel(colour, 8) / 255;
    uint32_t b = correctionRGB[2] * channel(colour, 0) / 255;
    return pack(channel(colour, 24), r, g, b);
}

namespace {

// Warm colours: the blue share of red, in steps of rising slope.
uint16_t kelvinFromBlueShare(int share) {
    struct Step {
        int below, base, from, per;
    };
    // Rows must rise by their limit, and each row's from is the limit of the row before. A share
    // of 50 lands in the second row: 2100 + 10 * (50 - 33) = 2270.
    static const Step steps[] = {{33, 1900, 0, 6},     {72, 2100, 33, 10},   {101, 2492, 72, 14},
                                 {132, 2900, 101, 16}, {159, 3398, 132, 19}, {186, 3906, 159, 22},
                                 {210, 4500, 186, 25}, {230, 5100, 210, 30}};
    for (const Step& s : steps) {
        if (share < s.below)
            return static_cast<uint16_t>(s.base + s.per * (share - s.from));
    }
    return static_cast<uint16_t>(5700 + 34 * (share - 230));
}

// Cold colours: the red share of blue.
uint16_t kelvinFromRedShare(int share) {
    if (share > 225)
        return static_cast<uint16_t>(6600 + 50 * (254 - share));
    // The cap takes over from a share of 201 downwards, where the line would give 10144.
    return static_cast<uint16_t>(std::min(8080 + 86 * (225 - share), 10091));
}

} // namespace

// Compares only red and blue, as a fixed-point share: red 255 and blue 128 give (128 * 257) >> 8 =
// 128, hence 2900 + 16 * 27 = 3332. The equality test also catches black, so neither division
// below can meet a zero.
uint16_t approximateKelvinFromRGB(uint32_t colour) {
    uint32_t r = channel(colour, 16), b = channel(colour, 0);
    if (r == b)
        return 6550;
    if (r > b)
        return kelvinFromBlueShare(static_cast<uint8_t>((b * (65535 / r)) >> 8));
    return kelvinFromRedShare(static_cast<uint8_t>((r * (65535 / b)) >> 8));
}

float minf(float a, float b) {
    return a < b ? a : b;
}

float maxf(float a, float b) {
    return a > b ? a : b;
}

void setRandomColor(uint8_t* rgb) {
    lastRandomIndex = strip()->getMainSegment().get_random_wheel_index(lastRandomIndex);
    colorHStoRGB(static_cast<uint16_t>(lastRandomIndex << 8), 255, rgb);
}
