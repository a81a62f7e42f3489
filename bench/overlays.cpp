// Laying one enabled overlay model over the frame, per state, for models of 1K to 8M channels, each beside a memcpy
// of the same bytes. Allocations per frame come from a counter of malloc. With nothing else writing the
// frame the transparent states take the copy path too, as they do on an idle player.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "Sequence.h"
#include "log.h"
#include "overlays/PixelOverlayManager.h"

namespace {

std::vector<uint8_t>& ChannelBuffer() {
    static std::vector<uint8_t> buffer(QLXD_MAX_CHANNELS + 8);
    return buffer;
}

void BM_Reference_Memcpy(benchmark::State& state) {
    const size_t n = state.range(0);
    std::vector<uint8_t> from(n, 3);
    for (auto _ : state) {
        memcpy(ChannelBuffer().data(), from.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

void BM_DoOverlays(benchmark::State& state) {
    QLXLogger::INSTANCE.ChannelOut.level = LOG_WARN;
    const int channels = (int)state.range(0);
    const int modelState = (int)state.range(1);
    std::string name = "Bench-" + std::to_string(getpid());
    Json::Value config;
    config["Name"] = name;
    config["Type"] = "Channel";
    config["StartChannel"] = 1;
    config["ChannelCount"] = channels;
    config["StringCount"] = 1;
    PixelOverlayManager::INSTANCE.addModel(config);
    PixelOverlayModel* model = PixelOverlayManager::INSTANCE.getModel(name);
    model->fillData(10, 0, 30);
    model->setState(PixelOverlayState(modelState));
    long long before = Allocations();
    for (auto _ : state) {
        PixelOverlayManager::INSTANCE.doOverlays(ChannelBuffer().data());
        benchmark::ClobberMemory();
    }
    state.counters["allocs/frame"] = double(Allocations() - before) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * channels);
    PixelOverlayManager::INSTANCE.removeModel(name);
}

// Each hot path right after its reference, so the two see the same machine state.
const bool registered = [] {
    for (int channels : {1024, 65536, 1048576, QLXD_MAX_CHANNELS}) {
        benchmark::RegisterBenchmark("BM_Reference_Memcpy", BM_Reference_Memcpy)->Arg(channels);
        for (int s : {PixelOverlayState::Enabled, PixelOverlayState::Transparent, PixelOverlayState::TransparentRGB})
            benchmark::RegisterBenchmark("BM_DoOverlays", BM_DoOverlays)->Args({channels, s});
    }
    return true;
}();

} // namespace
