// What each processor type does to the channels of a frame, from configuration as the file gives it.
#include <gtest/gtest.h>

#include "ProcessorTestSupport.h"
#include "channeloutput/processors/RemapOutputProcessor.h"

namespace {

// One configuration with a frame before and after it. Both frames need the same length, because a
// run never resizes the buffer.
struct Case {
    std::string config;
    Bytes in;
    Bytes out;
};

// A null processor ends the loop, since there is nothing to run. A wrong result is only noted, so
// the remaining cases still run.
void ExpectCases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        auto p = MakeProcessor(c.config);
        ASSERT_TRUE(p) << c.config;
        EXPECT_EQ(RunOnce(*p, c.in), c.out) << c.config;
    }
}

// The block is a single channel at index 1. An empty gamma leaves the member out altogether, which
// is not the same as passing a number.
std::string Brightness(int brightness, const std::string& gamma) {
    return R"({"type":"Brightness","active":1,"start":2,"count":1,"brightness":)" + std::to_string(brightness) +
           (gamma.empty() ? "" : R"(,"gamma":)" + gamma) + "}";
}

} // namespace

// With gamma 2.2, 128 becomes 255 * (128 / 255)^2.2, about 56. A missing gamma acts like 0: each
// power is then 1, so even input 0 gives the full brightness, 255 at 100 percent and 102 at 40. At
// 300 percent an input of 100 would be 300 and is held at 255, while a negative percentage is held
// at 0.
TEST(ProcessorTransform, BrightnessFoldsPercentAndGammaIntoItsTable) {
    // Channel 1 lies outside the block and must stay as it is.
    ExpectCases({
        {Brightness(100, "1.0"), {7, 0}, {7, 0}},
        {Brightness(100, "1.0"), {7, 1}, {7, 1}},
        {Brightness(100, "1.0"), {7, 128}, {7, 128}},
        {Brightness(100, "1.0"), {7, 255}, {7, 255}},
        {Brightness(50, "1.0"), {7, 255}, {7, 128}},
        {Brightness(50, "1.0"), {7, 1}, {7, 1}},
        {Brightness(100, "2.2"), {7, 64}, {7, 12}},
        {Brightness(100, "2.2"), {7, 128}, {7, 56}},
        {Brightness(100, "2.2"), {7, 200}, {7, 149}},
        {Brightness(100, "0"), {7, 0}, {7, 255}},
        {Brightness(100, ""), {7, 0}, {7, 255}},
        {Brightness(40, ""), {7, 9}, {7, 102}},
        {Brightness(300, "1.0"), {7, 100}, {7, 255}},
        {Brightness(-20, "1.0"), {7, 100}, {7, 0}},
    });
}

TEST(ProcessorTransform, BrightnessIdentityOverEveryValue) {
    auto p = MakeProcessor(R"({"type":"Brightness","active":1,"start":2,"count":256,"brightness":100,"gamma":1})");
    // One byte more than the block of 256, because the block starts at channel 2.
    Bytes in(257);
    for (int v = 0; v < 256; v++)
        in[v + 1] = v;
    EXPECT_EQ(RunOnce(*p, in), in);
}

TEST(ProcessorTransform, ThreeToFour) {
    // The text ends in a comma and stays open; the lambda below adds the last two members and the
    // closing brace.
    const std::string base = R"({"type":"Three to Four","active":1,"start":1,"count":1,)";
    auto cfg = [&](int algorithm, int order) {
        return base + R"("algorithm":)" + std::to_string(algorithm) + R"(,"colorOrder":)" + std::to_string(order) + "}";
    };
    // The 9 lies where the fourth output channel goes and is overwritten each time. For 1, 1, 7
    // the exact white would be 1, but single precision lands just below it and the cast cuts it to
    // 0. Algorithm 1 moves only exact greys, so 40, 40, 41 stays as it is. Order 4123 puts the
    // white first.
    ExpectCases({
        {cfg(2, 1234), {200, 100, 50, 9}, {150, 50, 0, 50}},
        {cfg(2, 1234), {255, 255, 255, 9}, {0, 0, 0, 255}},
        {cfg(2, 1234), {255, 0, 0, 9}, {255, 0, 0, 0}},
        {cfg(2, 1234), {1, 1, 7, 9}, {1, 1, 7, 0}},
        {cfg(2, 1234), {0, 0, 0, 9}, {0, 0, 0, 0}},
        {cfg(1, 1234), {40, 40, 40, 9}, {0, 0, 0, 40}},
        {cfg(1, 1234), {40, 40, 41, 9}, {40, 40, 41, 0}},
        {cfg(0, 1234), {40, 40, 40, 9}, {40, 40, 40, 0}},
        {cfg(7, 1234), {40, 40, 40, 9}, {40, 40, 40, 0}},
        {cfg(2, 4123), {200, 100, 50, 9}, {50, 150, 50, 0}},
        {cfg(1, 4123), {40, 40, 40, 9}, {40, 0, 0, 0}},
    });
}

TEST(ProcessorTransform, ThreeToFourExpandsManyPixelsInPlace) {
    auto p = MakeProcessor(R"({"type":"Three to Four","active":1,"start":2,"count":3,"colorOrder":1234,
                               "algorithm":1})");
    // Nine colour bytes grow to twelve, so the three zeros are room for the result and 77 must
    // survive. The white of the first pixel lands on index 4, where the second pixel's red still
    // lies, so a plain front-to-back pass would destroy input it has yet to read.
    Bytes in = {99, 1, 2, 3, 5, 5, 5, 7, 8, 9, 0, 0, 0, 77};
    EXPECT_EQ(RunOnce(*p, in), (Bytes{99, 1, 2, 3, 0, 0, 0, 0, 5, 7, 8, 9, 0, 77}));
}

TEST(ProcessorTransform, ReorderColorsEveryOrder) {
    auto cfg = [](int order) {
        return R"({"type":"Reorder Colors","active":1,"start":1,"count":2,"colorOrder":)" + std::to_string(order) + "}";
    };
    // The 66 lies behind the two pixels and must not move. An order that is not known, such as
    // 555, leaves the colours as they are.
    const Bytes in = {10, 20, 30, 1, 2, 3, 66};
    ExpectCases({
        {cfg(123), in, in},
        {cfg(132), in, {10, 30, 20, 1, 3, 2, 66}},
        {cfg(213), in, {20, 10, 30, 2, 1, 3, 66}},
        {cfg(231), in, {20, 30, 10, 2, 3, 1, 66}},
        {cfg(312), in, {30, 10, 20, 3, 1, 2, 66}},
        {cfg(321), in, {30, 20, 10, 3, 2, 1, 66}},
        {cfg(555), in, in},
    });
}

// 300 is 256 + 44, so 44 is written. Set Value without a count changes nothing. Override Zero
// replaces only zeros inside its block: 0, 5, 0 becomes 44, 5, 44 and the fourth channel stays 0.
TEST(ProcessorTransform, SetValueAndOverrideZeroWriteTheLowByte) {
    ExpectCases({
        {R"({"type":"Set Value","active":1,"start":2,"count":2,"value":300})", {1, 2, 3, 4}, {1, 44, 44, 4}},
        {R"({"type":"Set Value","active":1,"start":2,"count":2,"value":0})", {1, 2, 3, 4}, {1, 0, 0, 4}},
        {R"({"type":"Set Value","active":1,"start":2,"value":9})", {1, 2, 3, 4}, {1, 2, 3, 4}},
        {R"({"type":"Override Zero","active":1,"start":1,"count":3,"value":300})", {0, 5, 0, 0}, {44, 5, 44, 0}},
        {R"({"type":"Override Zero","active":1,"start":2,"count":3,"value":8})", {0, 1, 0, 255}, {0, 1, 8, 255}},
    });
}

TEST(ProcessorTransform, HoldValueKeepsTheLastNonZeroValue) {
    // The held values live in the processor, so the same object has to run all frames in order.
    auto p = MakeProcessor(R"({"type":"Hold Value","active":1,"start":2,"count":2})");
    // Channel 2 carries 10, 0, 0, 20, 0; channel 3 is 0 from the start and so stays 0 until it has a value.
    const std::vector<Bytes> frames = {{0, 10, 0}, {0, 0, 0}, {0, 0, 0}, {0, 20, 3}, {0, 0, 0}};
    const std::vector<Bytes> sent = {{0, 10, 0}, {0, 10, 0}, {0, 10, 0}, {0, 20, 3}, {0, 20, 3}};
    for (size_t f = 0; f < frames.size(); f++)
        EXPECT_EQ(RunOnce(*p, frames[f]), sent[f]) << "frame " << f;
}

TEST(ProcessorTransform, Remap) {
    // Source and destination count from 1 here, unlike in the constructor of RemapOutputProcessor.
    auto remap = [](int source, int destination, int count, int loops, int reverse) {
        return R"({"type":"Remap","active":1,"source":)" + std::to_string(source) + R"(,"destination":)" +
               std::to_string(destination) + R"(,"count":)" + std::to_string(count) + R"(,"loops":)" +
               std::to_string(loops) + R"(,"reverse":)" + std::to_string(reverse) + "}";
    };
    const Bytes six = {1, 2, 3, 4, 5, 6};
    // Fills up with zeros so that the destination lies inside the buffer. A size below the head's
    // length would cut it off.
    auto with = [](Bytes head, size_t size) {
        head.resize(size, 0);
        return head;
    };
    // A count of 0 copies one channel, as a count of 1 does. In the overlapping case a plain
    // forward copy would spread the first 1 over all five channels. With count 7 in pixels of 3,
    // whole pixels are taken from the end: 5, 6, 7 and then 2, 3, 4, so the leading 1 is left
    // over. The case without loops can run at all because create does not refuse it, whereas
    // loading it into a list does.
    ExpectCases({
        // One channel spread over four.
        {remap(1, 3, 1, 4, 0), with({9}, 8), with({9, 0, 9, 9, 9, 9}, 8)},
        {remap(1, 3, 0, 2, 0), with({9}, 8), with({9, 0, 9, 9}, 8)},
        // A block copied twice in a row.
        {remap(1, 7, 3, 2, 0), with({1, 2, 3}, 14), with({1, 2, 3, 0, 0, 0, 1, 2, 3, 1, 2, 3}, 14)},
        // Overlapping source and destination behave as a move.
        {remap(1, 2, 4, 1, 0), {1, 2, 3, 4, 0}, {1, 1, 2, 3, 4}},
        // Reversed channels, pixels of 3 and pixels of 4.
        {remap(1, 7, 6, 1, 1), with(six, 12), with({1, 2, 3, 4, 5, 6, 6, 5, 4, 3, 2, 1}, 12)},
        {remap(1, 7, 6, 2, 2), with(six, 18), {1, 2, 3, 4, 5, 6, 4, 5, 6, 1, 2, 3, 4, 5, 6, 1, 2, 3}},
        {remap(1, 9, 8, 1, 3), with({1, 2, 3, 4, 5, 6, 7, 8}, 16),
         with({1, 2, 3, 4, 5, 6, 7, 8, 5, 6, 7, 8, 1, 2, 3, 4}, 16)},
        // Count 7 in pixels of 3: the seventh destination channel keeps its value, the first source one is unused.
        {remap(1, 8, 7, 1, 2),
         {1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 99},
         {1, 2, 3, 4, 5, 6, 7, 5, 6, 7, 2, 3, 4, 99}},
        // The block reversed in place.
        {remap(1, 1, 6, 1, 2), six, {4, 5, 6, 1, 2, 3}},
        {remap(1, 3, 1, 2, 2), {9, 0, 0, 0}, {9, 0, 9, 9}},
        // Unknown reverse modes and no loops change nothing.
        {remap(1, 4, 3, 1, 4), with({1, 2, 3}, 6), with({1, 2, 3}, 6)},
        {remap(1, 4, 3, 0, 0), with({1, 2, 3}, 6), with({1, 2, 3}, 6)},
    });
}

TEST(ProcessorTransform, RemapMadeAtRunTimeTakesIndicesAsGiven) {
    // Source index 0 and destination index 2 are used without taking 1 off. A processor made this
    // way is active from the start, while one from JSON needs "active" to be set.
    RemapOutputProcessor p(0, 2, 2, 1, 0);
    EXPECT_TRUE(p.active);
    EXPECT_TRUE(p.description.empty());
    EXPECT_EQ(RunOnce(p, {1, 2, 0, 0}), (Bytes{1, 2, 1, 2}));
}

TEST(ProcessorTransform, JsonConstructorsLogTheConfiguredNumbers) {
    // The last channel is worked out from the count: 11 to 16 is 3 channels times 2 loops, and 4
    // to 9 is 2 pixels of 3 colours. Override Zero logs the value already cut to its low byte, so
    // 300 shows as 44.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"type":"Remap","source":1,"destination":11,"count":3,"loops":2})",
         "Remapped Channels:   1-3 => 11-16 (6 total channels copied in 2 loop(s))"},
        {R"({"type":"Set Value","start":5,"count":2,"value":7})", "Set Channel Value:   5-6 => 7"},
        {R"({"type":"Brightness","start":5,"count":2,"brightness":50,"gamma":2.2})",
         "Brightness:   5-6 => Brightness:50   Gamma: 2.200000"},
        {R"({"type":"Reorder Colors","start":4,"count":2,"colorOrder":321})", "Color Order:   4-9 => 321"},
        {R"({"type":"Hold Value","start":5,"count":2})", "Hold Channel Values:   5-6"},
        {R"({"type":"Override Zero","start":5,"count":2,"value":300})", "Override Zero Channel Range:   5-6 Value: 44"},
    };
    for (const auto& [config, line] : cases) {
        // The capture has to exist before the processor is made, because the line is logged during
        // construction. The processor itself is dropped at once.
        LogCapture log;
        MakeProcessor(config);
        EXPECT_NE(log.Text().find(line + "\n"), std::string::npos) << log.Text();
    }
}
