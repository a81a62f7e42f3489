// The per-frame overlays of effect sequences and test patterns beside a memcpy of the same bytes: 100 effects of
// 1,700 channels each (170,000 channels, a large show) read from their files, and an RGB cycle test pattern over the
// whole 8,388,608-channel buffer. Allocations per frame come from a counter of malloc.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "ChannelOutputThread.h"
#include "Sequence.h"
#include "channeltester/TestPatternRGBCycle.h"
#include "effects.h"
#include "jsonutils.h"
#include "log.h"
#include "overlays/PixelOverlayManager.h"

namespace {

constexpr int EFFECTS = 100;
constexpr uint32_t EFFECT_CHANNELS = 1700;
constexpr uint32_t EFFECT_FRAMES = 40;

std::vector<char>& ChannelBuffer() {
    static std::vector<char> buffer(QLXD_MAX_CHANNELS);
    return buffer;
}

// An ".eseq" file of EFFECT_FRAMES frames from the 1-based start channel.
std::string WriteEffect(const std::filesystem::path& dir, int index) {
    std::string path = (dir / ("e" + std::to_string(index) + ".eseq")).string();
    FILE* f = fopen(path.c_str(), "wb");
    uint32_t header[5] = {0, 0, EFFECT_CHANNELS, (uint32_t)index * EFFECT_CHANNELS + 1, EFFECT_CHANNELS};
    memcpy(header, "ESEQ", 4);
    fwrite(header, 1, sizeof(header), f);
    std::vector<uint8_t> frame(EFFECT_CHANNELS);
    for (uint32_t n = 0; n < EFFECT_FRAMES; n++) {
        memset(frame.data(), (int)(n + index), frame.size());
        fwrite(frame.data(), 1, frame.size(), f);
    }
    fclose(f);
    return path;
}

void Quiet() {
    for (auto* logger : {&QLXLogger::INSTANCE.Effect, &QLXLogger::INSTANCE.ChannelOut, &QLXLogger::INSTANCE.Sequence})
        logger->level = LOG_WARN;
}

void BM_Reference_Memcpy(benchmark::State& state) {
    const size_t n = state.range(0);
    std::vector<char> from(n, 3);
    for (auto _ : state) {
        memcpy(ChannelBuffer().data(), from.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

void BM_HundredEffects(benchmark::State& state) {
    Quiet();
    auto dir = std::filesystem::temp_directory_path() / ("qlx-bench-effects-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    for (int i = 0; i < EFFECTS; i++)
        StartEffect(VSEQFile::openVSEQFile(WriteEffect(dir, i)), "e" + std::to_string(i), 1, false);
    OverlayEffects(ChannelBuffer().data()); // each file prepares its read on its first frame
    long long before = Allocations();
    for (auto _ : state) {
        OverlayEffects(ChannelBuffer().data());
        benchmark::ClobberMemory();
    }
    state.counters["allocs/frame"] = double(Allocations() - before) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * EFFECTS * EFFECT_CHANNELS);
    StopAllEffects();
    // Starting an effect started the output thread; it must be gone before the program's statics are.
    StopChannelOutputThread();
    std::filesystem::remove_all(dir);
}

void BM_FullBufferTestPattern(benchmark::State& state) {
    Quiet();
    Json::Value model;
    model["Name"] = "Everything";
    model["Type"] = "Channel";
    model["StartChannel"] = 1;
    model["ChannelCount"] = QLXD_MAX_CHANNELS;
    PixelOverlayManager::INSTANCE.addModel(model);
    TestPatternRGBCycle pattern;
    pattern.Init(LoadJsonFromString(R"({"channelSet": "Everything", "cycleMS": 1000,)"
                                    R"( "colorPattern": "FF000000FF000000FF"})"));
    long long before = Allocations();
    for (auto _ : state) {
        pattern.OverlayTestData(ChannelBuffer().data());
        benchmark::ClobberMemory();
    }
    state.counters["allocs/frame"] = double(Allocations() - before) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * QLXD_MAX_CHANNELS);
}

// Each hot path right after its reference, so the two see the same machine state.
const bool registered = [] {
    benchmark::RegisterBenchmark("BM_Reference_Memcpy", BM_Reference_Memcpy)->Arg(EFFECTS * EFFECT_CHANNELS);
    benchmark::RegisterBenchmark("BM_HundredEffects", BM_HundredEffects);
    benchmark::RegisterBenchmark("BM_Reference_Memcpy", BM_Reference_Memcpy)->Arg(QLXD_MAX_CHANNELS);
    benchmark::RegisterBenchmark("BM_FullBufferTestPattern", BM_FullBufferTestPattern);
    return true;
}();

} // namespace
