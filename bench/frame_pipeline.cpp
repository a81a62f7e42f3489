// The per-frame pipeline at 10k, 170k and 1M channels: the next frame of a zstd sequence file read into a reused
// frame object (as the read-ahead keeps them), copied into the channel buffer, through a brightness processor over
// every channel, and prepared by a configured UDP output (E1.31 universes, PrepData only), beside a memcpy of the
// frame's bytes in the same run. Every measurement reads each frame once: the file is as long as the run, so the
// reader never wraps to a block it has freed. The first frames, read before the measurement, fill the reader's
// pools; allocs_per_frame counts (with a counter of malloc) what the measured frames allocate after that,
// warm_up_allocs_per_frame what the frames before them did.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "Sequence.h"
#include "UDPOutput.h"
#include "channeloutput/ChannelOutputSetup.h"
#include "channeloutput/processors/BrightnessOutputProcessor.h"
#include "jsonutils.h"
#include "log.h"
#include "settings.h"
#include "vseq/VSEQFile.h"

namespace {

constexpr uint32_t WARM_UP_FRAMES = 100;
constexpr uint32_t MEASURED_FRAMES = 400;
constexpr uint32_t FRAMES = WARM_UP_FRAMES + MEASURED_FRAMES;
constexpr uint32_t STEP_MS = 25;
constexpr int UNIVERSE = 510;

// Pixels fading at different speeds: about as compressible as a real show.
uint8_t showByte(uint32_t frame, uint32_t channel) {
    uint32_t pixel = channel / 3;
    return (uint8_t)((pixel / 150 % 4 == 0) ? 0 : (pixel * 3 + frame * (1 + pixel / 150 % 5) + channel % 3 * 85));
}

// One zstd file per channel count, written once per run into a temporary folder and removed at the end.
class SequenceFiles {
public:
    SequenceFiles() {
        char tmpl[] = "/tmp/qlx-bench-pipeline-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~SequenceFiles() {
        for (auto& [channels, path] : files)
            unlink(path.c_str());
        rmdir(dir.c_str());
    }
    const std::string& path(uint32_t channels) {
        auto it = files.find(channels);
        if (it != files.end())
            return it->second;
        std::string path = dir + "/" + std::to_string(channels) + ".vseq";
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
        return files[channels] = path;
    }

private:
    std::string dir;
    std::map<uint32_t, std::string> files;
} sequenceFiles;

std::vector<char>& ChannelBuffer() {
    static std::vector<char> buffer(QLXD_MAX_CHANNELS);
    return buffer;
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
    auto file = VSEQFile::openVSEQFile(sequenceFiles.path(channels));
    file->prepareRead({{0, channels}}, 0);
    outputProcessors.addProcessor(new BrightnessOutputProcessor(LoadJsonFromString(
        R"({"active":1,"start":1,"count":)" + std::to_string(channels) + R"(,"brightness":70,"gamma":2.2})")));
    auto output = MakeOutput(channels);
    auto* buffer = reinterpret_cast<uint8_t*>(ChannelBuffer().data());
    UncompressedFrameData frame;
    auto runFrame = [&](uint32_t number) {
        file->readFrame(number, frame);
        frame.readFrame(buffer, QLXD_MAX_CHANNELS);
        PrepareChannelData(reinterpret_cast<char*>(buffer));
        output->PrepData(buffer);
    };
    const long long warmUpBefore = Allocations();
    uint32_t next = 0;
    while (next < WARM_UP_FRAMES)
        runFrame(next++);
    state.counters["warm_up_allocs_per_frame"] = double(Allocations() - warmUpBefore) / WARM_UP_FRAMES;
    const long long allocationsBefore = Allocations();
    for (auto _ : state) {
        runFrame(next++);
        benchmark::ClobberMemory();
    }
    state.counters["allocs_per_frame"] = double(Allocations() - allocationsBefore) / double(state.iterations());
    output->Close();
    outputProcessors.removeAll();
    state.SetBytesProcessed(int64_t(state.iterations()) * channels);
}

void BM_Reference_Memcpy(benchmark::State& state) {
    size_t bytes = (size_t)state.range(0);
    std::vector<char> source(bytes, 7);
    auto* buffer = ChannelBuffer().data();
    for (auto _ : state) {
        memcpy(buffer, source.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (int64_t)bytes);
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int64_t n : {10200, 170340, 1000110})
        b->Arg(n);
    b->Unit(benchmark::kMicrosecond)->Iterations(MEASURED_FRAMES);
}

BENCHMARK(BM_FramePipeline)->Apply(Sizes);
BENCHMARK(BM_Reference_Memcpy)->Apply(Sizes);

} // namespace
