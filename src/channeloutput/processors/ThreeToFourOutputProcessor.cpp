#include "ThreeToFourOutputProcessor.h"

#include <algorithm>
#include <array>

#include "ByteTransforms.h"

namespace {

struct RGBW {
    int r, g, b, w;
};

// Algorithm 1: only a pure grey goes to white.
RGBW greyToWhite(int r, int g, int b) {
    if (r == g && g == b)
        return {0, 0, 0, r};
    return {r, g, b, 0};
}

// Algorithm 2: scales the colour to full brightness, takes the white the scaled colour would carry, and moves
// that much of the original colour to the white channel.
RGBW commonToWhite(int r, int g, int b) {
    int m = std::max({r, g, b});
    if (m == 0)
        return {0, 0, 0, 0};
    float k = 255.0f / m;
    float rs = r * k, gs = g * k, bs = b * k;
    float hi = std::max({rs, gs, bs}), lo = std::min({rs, gs, bs});
    float t = (hi + lo) * 0.5f - 127.5f;
    t = t + t;
    int w = static_cast<int>(t / k);
    if (w < 0)
        return {r, g, b, 0};
    w = std::min(w, std::min({r, g, b}));
    return {r - w, g - w, b - w, w};
}

using WhiteTable = std::array<unsigned char, 65536>;

// The white of commonToWhite depends only on the largest and smallest of the three channels (scaling keeps their
// order), so it is worked out once for every pair, with the same float steps, and looked up per pixel.
const WhiteTable& whiteTable() {
    static const WhiteTable table = [] {
        WhiteTable t{};
        for (int high = 0; high < 256; high++)
            for (int low = 0; low <= high; low++)
                t[high * 256 + low] = static_cast<unsigned char>(commonToWhite(high, low, low).w);
        return t;
    }();
    return table;
}

RGBW tableToWhite(const unsigned char* white, int r, int g, int b) {
    int w = white[std::max({r, g, b}) * 256 + std::min({r, g, b})];
    return {r - w, g - w, b - w, w};
}

RGBW toRGBW(int algorithm, const unsigned char* white, int r, int g, int b) {
    switch (algorithm) {
    case 1:
        return greyToWhite(r, g, b);
    case 2:
        return tableToWhite(white, r, g, b);
    default:
        return {r, g, b, 0};
    }
}

} // namespace

ThreeToFourOutputProcessor::ThreeToFourOutputProcessor(const Json::Value& config)
    : OutputProcessor(config), start(toIndex(intKey(config, "start"))), count(intKey(config, "count")),
      colorOrder(intKey(config, "colorOrder")), algorithm(intKey(config, "algorithm")) {}

void ThreeToFourOutputProcessor::ProcessData(unsigned char* channelData) const {
    const bool whiteFirst = colorOrder == 4123;
    const unsigned char* white = algorithm == 2 ? whiteTable().data() : nullptr;
    unsigned char* base = channelData + start;
    const WhiteSource source = algorithm == 1 ? WhiteSource::grey : white ? WhiteSource::common : WhiteSource::none;
    const int left =
        count > 0 ? static_cast<int>(ExpandToRgbw(base, static_cast<size_t>(count), source, whiteFirst)) : 0;
    // Backwards, so each wider output pixel only overwrites input pixels already expanded.
    for (int i = left - 1; i >= 0; i--) {
        const unsigned char* in = base + 3 * i;
        RGBW p = toRGBW(algorithm, white, in[0], in[1], in[2]);
        unsigned char* out = base + 4 * i;
        if (whiteFirst) {
            out[0] = p.w;
            out[1] = p.r;
            out[2] = p.g;
            out[3] = p.b;
        } else {
            out[0] = p.r;
            out[1] = p.g;
            out[2] = p.b;
            out[3] = p.w;
        }
    }
}

void ThreeToFourOutputProcessor::GetRequiredChannelRanges(const std::function<void(int, int)>& callback) {
    reportBlock(callback, start, int64_t(count) * 4);
}

bool ThreeToFourOutputProcessor::fitsChannelBuffer() const {
    return blockFits(start, int64_t(count) * 4);
}
