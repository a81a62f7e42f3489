// The per-frame pipeline at 10k, 170k, 1M and 8M channels: take the next frame of a zstd sequence file into the
// channel buffer, prepare it (an output processor over every channel, then the outputs) and hand it to the outputs,
// beside a memcpy of the same number of bytes in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Sequence.h"
#include "channeloutput/ChannelOutputSetup.h"
#include "channeloutput/processors/BrightnessOutputProcessor.h"
#include "jsonutils.h"
#include "log.h"
#include "vseq/VSEQFile.h"

namespace {

constexpr uint32_t FRAMES = 24;
constexpr uint32_t STEP_MS = 50;

// Pixels fading at different speeds: about as compressible as a real show.
uint8_t showByte(uint32_t frame, uint32_t channel) {
    uint32_t pixel = channel / 3;
    return (uint8_t)((pixel / 150 % 4 == 0) ? 0 : (pixel * 3 + frame * (1 + pixel / 150 % 5) + channel % 3 * 85));
}

// One zstd file per channel count, written once per run into a temporary folder.
std::string SequenceFile(uint32_t channels) {
    static std::string dir = [] {
        char tmpl[] = "/tmp/qlx-bench-pipeline-XXXXXX";
        return std::string(mkdtemp(tmpl));
    }();
    static std::map<uint32_t, std::string> files;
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

std::vector<char>& ChannelBuffer() {
    static std::vector<char> buffer(QLXD_MAX_CHANNELS);
    return buffer;
}

void BM_FramePipeline(benchmark::State& state) {
    QLXLogger::INSTANCE.SetAllLevel(LOG_WARN);
    uint32_t channels = (uint32_t)state.range(0);
    auto file = VSEQFile::openVSEQFile(SequenceFile(channels));
    file->prepareRead({{0, channels}}, 0);
    outputProcessors.addProcessor(new BrightnessOutputProcessor(LoadJsonFromString(
        R"({"active":1,"start":1,"count":)" + std::to_string(channels) + R"(,"brightness":70,"gamma":2.2})")));
    auto* buffer = ChannelBuffer().data();
    uint32_t next = 0;
    for (auto _ : state) {
        auto frame = file->getFrame(next);
        frame->readFrame(reinterpret_cast<uint8_t*>(buffer), QLXD_MAX_CHANNELS);
        PrepareChannelData(buffer);
        SendChannelData(buffer);
        benchmark::ClobberMemory();
        next = (next + 1) % FRAMES;
    }
    outputProcessors.removeAll();
    state.SetBytesProcessed(int64_t(state.iterations()) * channels);
}

void BM_Memcpy(benchmark::State& state) {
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
    for (int64_t n : {10000, 170000, 1000000, 8388608})
        b->Arg(n);
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_FramePipeline)->Apply(Sizes);
BENCHMARK(BM_Memcpy)->Apply(Sizes);

} // namespace
