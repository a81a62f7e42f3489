// One service pass of the strip engine over 65,535 pixels with an effect that writes a colour of its own to every
// pixel through the segment's mapping, beside the loop a hand-written effect would run: per pixel its colour, its
// place in the strip (a reversible segment at an offset) and a checked store without the white byte.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "AllocCounter.h"
#include "overlays/wled/wled.h"

namespace {

constexpr int pixels = 65535;
constexpr uint8_t fillMode = 1;

uint16_t fillEachPixel() {
    WS2812FX* s = strip();
    Segment& seg = s->segments[s->segmentIndex];
    uint32_t colour = s->currentColors[0] + s->now;
    for (int i = 0; i < s->virtualSegmentLength; i++)
        seg.setPixelColor(i, colour + i);
    return 0;
}

void BM_Reference_PixelLoop(benchmark::State& state) {
    std::vector<uint32_t> values(pixels);
    benchmark::DoNotOptimize(values.data());
    int start = 0;
    bool reversed = false;
    // Unknown to the compiler, as the segment's settings are to the engine.
    benchmark::DoNotOptimize(start);
    benchmark::DoNotOptimize(reversed);
    uint32_t frame = 0;
    for (auto _ : state) {
        frame += 100;
        uint32_t colour = 0xFFAA00 + frame;
        for (int i = 0; i < pixels; i++) {
            int n = start + (reversed ? pixels - 1 - i : i);
            if (n >= 0 && n < pixels)
                values[n] = (colour + i) & 0xFFFFFF;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * pixels);
}

void BM_WledService(benchmark::State& state) {
    static uint32_t clock = 0;
    setEngineClock([] { return clock; });
    WS2812FXExt s;
    s.bus.setLength(pixels);
    WS2812FXExt::pushCurrent(&s);
    s.finalizeInit();
    s.makeAutoSegments(true);
    s.modeFunctions[fillMode] = fillEachPixel;
    s.modeData[fillMode] = "Fill@;;";
    s.setMode(0, fillMode);
    long long before = Allocations();
    for (auto _ : state) {
        clock += 100;
        s.service();
        benchmark::ClobberMemory();
    }
    state.counters["allocs_per_pass"] = double(Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()) * pixels);
    WS2812FXExt::popCurrent();
    setEngineClock({});
}

BENCHMARK(BM_Reference_PixelLoop);
BENCHMARK(BM_WledService);

} // namespace
