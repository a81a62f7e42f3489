// Reading a large zstd sequence frame by frame through VSEQFile (read-ahead thread, partial block decoding,
// frame objects), beside the zstd library decoding the same blocks straight from memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <zstd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "VSEQBenchData.h"
#include "log.h"
#include "vseq/VSEQFile.h"

namespace {

const std::string PATH = "/dev/shm/qlx-bench-read-" + std::to_string(getpid()) + ".vseq";

// Written once per run; removed when the program ends.
struct BenchFile {
    BenchFile() {
        SetLogFile("stderr", false);
        auto file = VSEQFile::createVSEQFile(PATH, 2, VSEQFile::zstd, -99);
        file->seqChannelCount = BENCH_CHANNELS;
        file->seqNumPeriods = BENCH_FRAMES;
        file->writeHeader();
        std::vector<uint8_t> frame;
        for (uint32_t f = 0; f < BENCH_FRAMES; f++) {
            fillBenchFrame(f, frame);
            file->addFrame(f, frame.data());
        }
        file->finalize();
    }
    ~BenchFile() { unlink(PATH.c_str()); }
};

const BenchFile& benchFile() {
    static BenchFile file;
    return file;
}

void BM_VSEQFileReadFrames(benchmark::State& state) {
    benchFile();
    auto file = VSEQFile::openVSEQFile(PATH);
    file->prepareRead({{0, BENCH_CHANNELS}}, 0);
    std::vector<uint8_t> buffer(BENCH_CHANNELS);
    uint32_t frame = 0;
    uint64_t frames = 0;
    for (auto _ : state) {
        auto data = file->getFrame(frame);
        data->readFrame(buffer.data(), BENCH_CHANNELS);
        benchmark::DoNotOptimize(buffer.data());
        frame = (frame + 1) % BENCH_FRAMES;
        frames++;
    }
    setFrameCounters(state, frames);
}

// The same compressed blocks, loaded into memory and decoded whole with ZSTD_decompressDCtx.
void BM_Reference_ZstdDecodeBlocks(benchmark::State& state) {
    benchFile();
    auto file = VSEQFile::openVSEQFile(PATH);
    const auto& index = dynamic_cast<V2VSEQFile&>(*file).blockIndex;
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<uint32_t> blockFrames;
    FILE* raw = fopen(PATH.c_str(), "rb");
    for (size_t b = 0; b + 1 < index.size(); b++) {
        std::vector<uint8_t> bytes(index[b + 1].second - index[b].second);
        fseeko(raw, (off_t)index[b].second, SEEK_SET);
        if (fread(bytes.data(), 1, bytes.size(), raw) != bytes.size())
            state.SkipWithError("short read");
        blocks.push_back(std::move(bytes));
        blockFrames.push_back(std::min(index[b + 1].first, BENCH_FRAMES) - index[b].first);
    }
    fclose(raw);
    std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    std::vector<uint8_t> out;
    size_t b = 0;
    uint64_t frames = 0;
    for (auto _ : state) {
        out.resize((size_t)blockFrames[b] * BENCH_CHANNELS);
        size_t n = ZSTD_decompressDCtx(dctx.get(), out.data(), out.size(), blocks[b].data(), blocks[b].size());
        if (n != out.size()) {
            state.SkipWithError("block did not decode");
            break;
        }
        frames += blockFrames[b];
        b = (b + 1) % blocks.size();
    }
    setFrameCounters(state, frames);
}

} // namespace

BENCHMARK(BM_VSEQFileReadFrames)->MinTime(2.0);
BENCHMARK(BM_Reference_ZstdDecodeBlocks)->MinTime(2.0);
