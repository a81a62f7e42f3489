// The per-frame pipeline at 10k, 170k and 1M channels, driven as the channel-output thread drives it, beside a
// memcpy of the frame's bytes in the same run: a Sequence plays a zstd file from the media directory's sequences
// folder, and each frame takes the next frame of its read-ahead into the channel buffer (ReadSequenceData), runs the
// output processors, a brightness processor over every channel (ProcessSequenceData), and is prepared by a configured
// UDP output (E1.31 universes, PrepData only). As in a show, the read-ahead thread decodes the frames ahead of their
// turn (it rests a millisecond after each, so it cannot run at the loop's speed): before each frame the loop waits,
// untimed, until the reader is a few frames ahead, and only the frame's own steps are timed. Each measurement opens
// the file afresh, and the file is longer than the frames taken, so the reader never reaches its end. The first
// frames fill the read-ahead's pools; allocs_per_frame counts (with a counter of malloc, over every thread) what the
// measured frames allocate after that, reading included, warm_up_allocs_per_frame what the frames before them did.
// The sequence is read from the media directory, so the program first re-runs itself from a temporary installation.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "BenchInstall.h"
#include "ChannelOutputThread.h"
#include "Sequence.h"
#include "UDPOutput.h"
#include "channeloutput/ChannelOutputSetup.h"
#include "log.h"
#include "settings.h"
#include "vseq/VSEQFile.h"

namespace {

constexpr uint32_t WARM_UP_FRAMES = 100;
constexpr uint32_t MEASURED_FRAMES = 400;
// Room for the frame that opening takes and for frames a late reader skips.
constexpr uint32_t SPARE_FRAMES = 20;
constexpr uint32_t FRAMES = WARM_UP_FRAMES + MEASURED_FRAMES + SPARE_FRAMES;
constexpr uint32_t STEP_MS = 25;
constexpr int UNIVERSE = 510;
// How far the reader must be ahead of the frame taken before the frame's turn comes.
constexpr uint32_t FRAMES_AHEAD = 3;

// Pixels fading at different speeds: about as compressible as a real show.
uint8_t showByte(uint32_t frame, uint32_t channel) {
    uint32_t pixel = channel / 3;
    return (uint8_t)((pixel / 150 % 4 == 0) ? 0 : (pixel * 3 + frame * (1 + pixel / 150 % 5) + channel % 3 * 85));
}

// The sequence's name in the sequences folder, written there on first use.
std::string SequenceFile(uint32_t channels) {
    std::string name = std::to_string(channels) + ".vseq";
    std::string path = getQLXMediaDir("/sequences/" + name);
    if (std::filesystem::exists(path))
        return name;
    auto file = VSEQFile::createVSEQFile(path, 2, VSEQFile::zstd, 1);
    file->seqChannelCount = channels;
    file->seqNumPeriods = FRAMES;
    file->seqStepTime = STEP_MS;
    file->writeHeader();
    std::vector<uint8_t> frame(channels);
    for (uint32_t f = 0; f < FRAMES; f++) {
        for (uint32_t c = 0; c < channels; c++)
            frame[c] = showByte(f, c);
        file->addFrame(f, frame.data());
    }
    file->finalize();
    return name;
}

// The brightness processor over every channel, set up from the configuration as at start-up: its range is the
// one the read-ahead reads.
void ConfigureProcessor(uint32_t channels) {
    std::ofstream(getQLXMediaDir("/config/outputprocessors.json"))
        << R"({"outputProcessors": [{"type": "Brightness", "active": 1, "start": 1, "count": )" << channels
        << R"(, "brightness": 70, "gamma": 2.2}]})";
    InitializeChannelOutputs();
}

// E1.31 unicast universes over the channels, unthreaded; only PrepData runs, so nothing is sent.
std::unique_ptr<UDPOutput> MakeOutput(uint32_t channels) {
    SetSetting("DisableFakeNetworkBridges", 1);
    Json::Value config;
    config["enabled"] = 1;
    config["threaded"] = 0;
    config["interface"] = "lo";
    Json::Value u;
    u["type"] = 1;
    u["address"] = "127.0.0.2";
    u["id"] = 1;
    u["universeCount"] = (int)(channels / UNIVERSE);
    u["channelCount"] = UNIVERSE;
    u["startChannel"] = 1;
    u["monitor"] = 0;
    config["universes"].append(u);
    auto output = std::make_unique<UDPOutput>(1, 1);
    output->Init(config);
    return output;
}

void BM_FramePipeline(benchmark::State& state) {
    QLXLogger::INSTANCE.SetAllLevel(LOG_WARN);
    uint32_t channels = (uint32_t)state.range(0);
    std::string name = SequenceFile(channels);
    ConfigureProcessor(channels);
    auto output = MakeOutput(channels);
    std::atomic<uint32_t> read{0}; // outlives the player, whose reader counts into it
    Sequence player;
    player.setAfterFrameRead([&read](int) { read++; });
    if (player.OpenSequenceFile(name) != 1) {
        state.SkipWithError("the sequence did not open");
        return;
    }
    player.StartSequence();
    // Opening starts the channel-output thread; this loop does its work instead.
    StopChannelOutputThread();
    // PrepData only reads the channels.
    auto* buffer = reinterpret_cast<uint8_t*>(const_cast<char*>(player.getChannelBuffer()));
    uint32_t taken = 0;
    auto runFrame = [&] {
        while (read < taken + FRAMES_AHEAD)
            usleep(100);
        auto begin = std::chrono::steady_clock::now();
        player.ReadSequenceData(false);
        player.ProcessSequenceData((int)(++taken * STEP_MS));
        output->PrepData(buffer);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    };
    const long long warmUpBefore = Allocations();
    while (taken < WARM_UP_FRAMES)
        runFrame();
    state.counters["warm_up_allocs_per_frame"] = double(Allocations() - warmUpBefore) / WARM_UP_FRAMES;
    const long long allocationsBefore = Allocations();
    for (auto _ : state) {
        state.SetIterationTime(runFrame());
        benchmark::ClobberMemory();
    }
    state.counters["allocs_per_frame"] = double(Allocations() - allocationsBefore) / double(state.iterations());
    if (!player.IsSequenceRunning())
        state.SkipWithError("the sequence ended during the measurement");
    output->Close();
    outputProcessors.removeAll();
    state.SetBytesProcessed(int64_t(state.iterations()) * channels);
}

void BM_Reference_Memcpy(benchmark::State& state) {
    size_t bytes = (size_t)state.range(0);
    std::vector<char> source(bytes, 7), target(bytes);
    for (auto _ : state) {
        memcpy(target.data(), source.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (int64_t)bytes);
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int64_t n : {10200, 170340, 1000110})
        b->Arg(n);
    b->Unit(benchmark::kMicrosecond)->Iterations(MEASURED_FRAMES);
}

BENCHMARK(BM_FramePipeline)->Apply(Sizes)->UseManualTime();
BENCHMARK(BM_Reference_Memcpy)->Apply(Sizes);

} // namespace

int main(int argc, char** argv) {
    if (!InBenchInstall())
        return RunInBenchInstall(argv, "pipeline", [](const std::filesystem::path& media) {
            std::filesystem::create_directories(media / "sequences");
        });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
