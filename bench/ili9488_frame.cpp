// The ILI9488 output drawing one full frame (460,800 channels, three register stores a byte) into a plain memory
// block mapped in place of the GPIO registers, beside a memcpy of the same 460,800 bytes. The two run interleaved;
// the time reported is the frame's, with the memcpy's time, their ratio and allocations per frame as counters.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "AllocCounter.h"
#include "channeloutput/ILI9488Output.h"
#include "log.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int BATCH = 4;

// A temporary root whose "/dev/gpiomem" is a plain file; the output is set up once (the panel's wake-up waits).
ILI9488Output& panel(int bpp) {
    static std::string root = [] {
        char dir[] = "/tmp/qlx-bench-root-XXXXXX";
        if (!mkdtemp(dir))
            abort();
        std::filesystem::create_directories(std::string(dir) + "/dev");
        std::string file = std::string(dir) + "/dev/gpiomem";
        std::ofstream(file).close();
        std::filesystem::resize_file(file, 0x201000);
        setenv("QLX_ROOT", dir, 1);
        QLXLogger::INSTANCE.SetAllLevel(LOG_WARN);
        return std::string(dir);
    }();
    static std::unique_ptr<ILI9488Output> outputs[2];
    std::unique_ptr<ILI9488Output>& output = outputs[bpp == 16];
    if (!output) {
        output = std::make_unique<ILI9488Output>(0, ILI9488Output::CHANNELS);
        Json::Value config;
        config["bpp"] = bpp;
        if (!output->Init(config))
            abort();
    }
    return *output;
}

void Frame(benchmark::State& state) {
    ILI9488Output& output = panel((int)state.range(0));
    std::vector<uint8_t> from(ILI9488Output::CHANNELS), to(ILI9488Output::CHANNELS);
    for (size_t i = 0; i < from.size(); i++)
        from[i] = (uint8_t)(i * 37 + 11);
    double subject = 0, reference = 0;
    const long long allocsBefore = Allocations();
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < BATCH; i++) {
            output.RawSendData(from.data());
            benchmark::ClobberMemory();
        }
        auto t1 = Clock::now();
        for (int i = 0; i < BATCH; i++) {
            memcpy(to.data(), from.data(), to.size());
            benchmark::ClobberMemory();
        }
        auto t2 = Clock::now();
        std::chrono::duration<double> s = t1 - t0, r = t2 - t1;
        subject += s.count();
        reference += r.count();
        state.SetIterationTime(s.count() / BATCH);
    }
    const double frames = double(state.iterations()) * BATCH;
    // Taken first: adding the other counters allocates.
    state.counters["allocs_per_frame"] = double(Allocations() - allocsBefore) / frames;
    state.counters["memcpy_ns"] = reference / frames * 1e9;
    state.counters["ratio"] = reference > 0 ? subject / reference : 0;
    state.SetBytesProcessed(int64_t(state.iterations()) * ILI9488Output::CHANNELS);
}

} // namespace

BENCHMARK(Frame)->Arg(24)->Arg(16)->UseManualTime()->Unit(benchmark::kMicrosecond);
