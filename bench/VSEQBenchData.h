#pragma once

// Show-like frame data for the sequence file benchmarks: models of 150 pixels that are dark by turns, run colour
// waves at different speeds or twinkle, so blocks compress about as well as real shows (some 30 to 1).
constexpr uint32_t BENCH_CHANNELS = 51000; // 100 universes of 510 channels
constexpr uint32_t BENCH_FRAMES = 2400;    // two minutes at 20 frames per second

inline uint8_t triangle(uint32_t w) {
    return (uint8_t)(w < 128 ? w * 2 : (255 - w) * 2);
}

inline uint32_t mix(uint32_t x) {
    x *= 2654435761u;
    return x ^ (x >> 15);
}

inline void fillBenchFrame(uint32_t frame, std::vector<uint8_t>& out) {
    out.resize(BENCH_CHANNELS);
    for (uint32_t c = 0; c < BENCH_CHANNELS; c++) {
        uint32_t pixel = c / 3;
        uint32_t model = pixel / 150;
        if ((model + frame / 40) % 5 == 0)
            out[c] = 0;
        else if (model % 3 == 0)
            out[c] = c % 3 == 0 ? (uint8_t)mix(pixel * 131 + frame / 3) : 0;
        else
            out[c] = triangle((pixel * 3 + frame * (1 + model % 4) + model * 37 + (c % 3) * 85) % 256);
    }
}

// Frames per second and megabytes of channel data per second.
inline void setFrameCounters(benchmark::State& state, uint64_t frames) {
    state.counters["frames/s"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
    state.counters["MB/s"] = benchmark::Counter((double)frames * BENCH_CHANNELS / 1e6, benchmark::Counter::kIsRate);
}
