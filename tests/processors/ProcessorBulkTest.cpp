// Whole blocks through the table, reorder and expansion processors give exactly the bytes of a plain per-channel
// loop, for every input value, at every length around the vector widths and at unaligned starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ProcessorTestSupport.h"

namespace {

// Every value at every position modulo 256, shifted so that neighbouring pixels differ.
Bytes Pattern(size_t n) {
    // 37 is odd, so 256 steps in a row hit each byte value once. The added i / 256 moves each
    // further block on by one: index 0 gives 0 and index 256 gives 1.
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<unsigned char>(i * 37 + i / 256);
    return b;
}

// Block lengths around 16- and 64-byte steps, and one long block.
const int LENGTHS[] = {1, 2, 15, 16, 17, 18, 47, 63, 64, 65, 127, 129, 300, 4099};

// The start counts from 1 as in the configuration file. A comma is always written before the rest,
// so an empty rest would give invalid JSON.
std::string Block(const std::string& type, int start, int count, const std::string& rest) {
    return R"({"type":")" + type + R"(","active":1,"start":)" + std::to_string(start) + R"(,"count":)" +
           std::to_string(count) + "," + rest + "}";
}

TEST(ProcessorBulk, BrightnessMatchesItsTableOnEveryByte) {
    const std::pair<int, float> settings[] = {{100, 1.0f}, {50, 1.0f}, {100, 2.2f},
                                              {70, 2.2f},  {40, 0.5f}, {300, 1.7f}};
    for (auto [brightness, gamma] : settings) {
        unsigned char table[256];
        // Folds the percentage into the full scale: 100 gives 255 and 50 gives 127.5, which roundf
        // takes up to 128. At 300 percent the curve passes 255 and the table has to clamp it.
        const float f = static_cast<float>(brightness) * 2.55f;
        for (int v = 0; v < 256; v++) {
            float y = f * powf(static_cast<float>(v) / 255.0f, gamma);
            table[v] = y > 255.0f ? 255 : y < 0.0f ? 0 : static_cast<unsigned char>(static_cast<int>(roundf(y)) & 0xFF);
        }
        for (int n : LENGTHS) {
            // These are indices from 0, hence the + 1 in the configuration. The start + 3 spare
            // bytes around the block catch writes outside it.
            for (int start : {1, 2, 4}) {
                char g[32];
                // %g writes 2.2f as 2.2, the short form a configuration file would have.
                snprintf(g, sizeof(g), "%g", gamma);
                auto p = MakeProcessor(Block("Brightness", start + 1, n,
                                             R"("brightness":)" + std::to_string(brightness) + R"(,"gamma":)" + g));
                Bytes in = Pattern(n + start + 3);
                Bytes want = in;
                for (int i = start; i < start + n; i++)
                    want[i] = table[want[i]];
                ASSERT_EQ(RunOnce(*p, in), want) << brightness << " " << gamma << " n=" << n << " start=" << start;
            }
        }
    }
}

TEST(ProcessorBulk, ReorderMovesEveryPixel) {
    // The array names the input colour for each output place: 231 sends green, blue, red and so
    // reads {1, 2, 0}.
    const std::pair<int, std::array<int, 3>> orders[] = {
        {132, {0, 2, 1}}, {213, {1, 0, 2}}, {231, {1, 2, 0}}, {312, {2, 0, 1}}, {321, {2, 1, 0}}};
    for (const auto& [order, from] : orders) {
        for (int pixels : LENGTHS) {
            // Start 3 is index 2, which leaves two bytes before the block and three after it that
            // must not change.
            auto p = MakeProcessor(Block("Reorder Colors", 3, pixels, R"("colorOrder":)" + std::to_string(order)));
            Bytes in = Pattern(3 * pixels + 5);
            Bytes want = in;
            for (int i = 0; i < pixels; i++)
                for (int c = 0; c < 3; c++)
                    want[2 + 3 * i + c] = in[2 + 3 * i + from[c]];
            ASSERT_EQ(RunOnce(*p, in), want) << order << " pixels=" << pixels;
        }
    }
}

// The per-pixel white of the second algorithm as first written, in single precision.
std::array<int, 4> CommonToWhite(int r, int g, int b) {
    // Returns red, green, blue, white. For 200, 100, 50 the scale is 255 / 200 = 1.275 and the
    // scaled extremes are 255 and 63.75. Their mean less 127.5 is 31.875, doubled 63.75, and
    // divided by the scale again 50. The result is 150, 50, 0, 50.
    int m = std::max({r, g, b});
    // Black leaves early because the scale below divides by the largest colour.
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
    // White may not exceed the smallest colour, or the subtraction below would go negative and
    // wrap when stored as a byte.
    w = std::min(w, std::min({r, g, b}));
    return {r - w, g - w, b - w, w};
}

TEST(ProcessorBulk, ThreeToFourMovesCommonColourToWhiteForEveryColour) {
    // All 2^24 colours, one red value per pass.
    auto p = MakeProcessor(Block("Three to Four", 1, 65536, R"("colorOrder":4123,"algorithm":2)"));
    // The pixels grow from 3 to 4 bytes in the same buffer, so the input needs the output's size
    // from the beginning. Its last 65536 bytes stay 0 and are overwritten by the run.
    Bytes in(4 * 65536), want(4 * 65536);
    for (int r = 0; r < 256; r++) {
        for (int i = 0; i < 65536; i++) {
            in[3 * i] = static_cast<unsigned char>(r);
            // The index supplies green from its high byte and blue from its low byte, so one pass
            // covers all pairs for a single red.
            in[3 * i + 1] = static_cast<unsigned char>(i >> 8);
            in[3 * i + 2] = static_cast<unsigned char>(i);
            auto o = CommonToWhite(r, i >> 8, i & 0xFF);
            want[4 * i] = static_cast<unsigned char>(o[3]);
            for (int c = 0; c < 3; c++)
                want[4 * i + 1 + c] = static_cast<unsigned char>(o[c]);
        }
        ASSERT_EQ(RunOnce(*p, in), want) << "red " << r;
    }
}

TEST(ProcessorBulk, ThreeToFourEveryAlgorithmAndOrderAtEveryLength) {
    // Algorithms 0 and 7 both leave white at 0, so the loop below has no branch for them.
    for (int algorithm : {0, 1, 2, 7}) {
        for (int order : {1234, 4123}) {
            for (int pixels : LENGTHS) {
                auto p = MakeProcessor(
                    Block("Three to Four", 2, pixels,
                          R"("colorOrder":)" + std::to_string(order) + R"(,"algorithm":)" + std::to_string(algorithm)));
                Bytes in = Pattern(4 * pixels + 3);
                // Neighbouring pattern bytes differ by 37 or 38, so no pixel would be grey by
                // itself and the first algorithm would never move anything to white.
                for (int i = 0; i < pixels; i += 5) // some greys among the colours
                    in[1 + 3 * i + 1] = in[1 + 3 * i + 2] = in[1 + 3 * i];
                Bytes want = in;
                for (int i = 0; i < pixels; i++) {
                    // The colours come from the untouched input, since writing 4 bytes for one
                    // pixel already covers the first colour of the next.
                    int r = in[1 + 3 * i], g = in[2 + 3 * i], b = in[3 + 3 * i];
                    std::array<int, 4> o = {r, g, b, 0};
                    if (algorithm == 1 && r == g && g == b)
                        o = {0, 0, 0, r};
                    else if (algorithm == 2)
                        o = CommonToWhite(r, g, b);
                    // For 4123 the index is turned by three: place 0 takes o[3], the white, and
                    // places 1 to 3 take red, green and blue.
                    for (int c = 0; c < 4; c++)
                        want[1 + 4 * i + c] = static_cast<unsigned char>(order == 4123 ? o[(c + 3) % 4] : o[c]);
                }
                ASSERT_EQ(RunOnce(*p, in), want) << algorithm << " " << order << " pixels=" << pixels;
            }
        }
    }
}

} // namespace
