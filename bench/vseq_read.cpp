// Reading a large zstd sequence frame by frame through VSEQFile into a channel buffer (block read-ahead thread,
// decoding as far as the frame, a reused frame object, one copy into the buffer), beside the zstd library decoding
// the same blocks from memory: whole blocks at once, streamed frame by frame, and streamed plus the copy of each
// frame into a channel buffer. allocs_per_frame comes from an allocation counter.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "AllocCounter.h"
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
    UncompressedFrameData data;
    file->readFrame(0, data);
    uint32_t frame = 1;
    uint64_t frames = 0;
    const long long allocationsBefore = Allocations();
    for (auto _ : state) {
        file->readFrame(frame, data);
        data.readFrame(buffer.data(), BENCH_CHANNELS);
        benchmark::DoNotOptimize(buffer.data());
        frame = (frame + 1) % BENCH_FRAMES;
        frames++;
    }
    // Taken first: adding the other counters allocates.
    state.counters["allocs_per_frame"] = double(Allocations() - allocationsBefore) / double(frames);
    setFrameCounters(state, frames);
}

// The file's compressed blocks in memory, with the frames each holds.
struct Blocks {
    explicit Blocks(benchmark::State& state) {
        auto file = VSEQFile::openVSEQFile(PATH);
        const auto& index = dynamic_cast<V2VSEQFile&>(*file).blockIndex;
        FILE* raw = fopen(PATH.c_str(), "rb");
        for (size_t b = 0; b + 1 < index.size(); b++) {
            std::vector<uint8_t> bytes(index[b + 1].second - index[b].second);
            fseeko(raw, (off_t)index[b].second, SEEK_SET);
            if (fread(bytes.data(), 1, bytes.size(), raw) != bytes.size())
                state.SkipWithError("short read");
            data.push_back(std::move(bytes));
            frames.push_back(std::min(index[b + 1].first, BENCH_FRAMES) - index[b].first);
        }
        fclose(raw);
    }
    std::vector<std::vector<uint8_t>> data;
    std::vector<uint32_t> frames;
};

// Each block streamed one frame's bytes at a time; with copy, each frame then goes into a channel buffer.
void streamBlocks(benchmark::State& state, bool copy) {
    benchFile();
    Blocks blocks(state);
    std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    std::vector<uint8_t> decoded, buffer(BENCH_CHANNELS);
    size_t b = 0;
    uint64_t frames = 0;
    const long long allocationsBefore = Allocations();
    for (auto _ : state) {
        decoded.resize((size_t)blocks.frames[b] * BENCH_CHANNELS);
        ZSTD_DCtx_reset(dctx.get(), ZSTD_reset_session_only);
        ZSTD_inBuffer in{blocks.data[b].data(), blocks.data[b].size(), 0};
        for (uint32_t f = 0; f < blocks.frames[b]; f++) {
            ZSTD_outBuffer out{decoded.data(), (size_t)(f + 1) * BENCH_CHANNELS, (size_t)f * BENCH_CHANNELS};
            while (out.pos < out.size) {
                size_t r = ZSTD_decompressStream(dctx.get(), &out, &in);
                if (ZSTD_isError(r) || (r == 0 && out.pos < out.size)) {
                    state.SkipWithError("block did not decode");
                    return;
                }
            }
            if (copy)
                memcpy(buffer.data(), decoded.data() + (size_t)f * BENCH_CHANNELS, BENCH_CHANNELS);
            benchmark::DoNotOptimize(buffer.data());
        }
        frames += blocks.frames[b];
        b = (b + 1) % blocks.data.size();
    }
    state.counters["allocs_per_frame"] = double(Allocations() - allocationsBefore) / double(frames);
    setFrameCounters(state, frames);
}

void BM_Reference_ZstdStreamFrames(benchmark::State& state) {
    streamBlocks(state, false);
}

void BM_Reference_ZstdStreamFramesAndCopy(benchmark::State& state) {
    streamBlocks(state, true);
}

// The same compressed blocks, loaded into memory and decoded whole with ZSTD_decompressDCtx.
void BM_Reference_ZstdDecodeBlocks(benchmark::State& state) {
    benchFile();
    Blocks blocks(state);
    std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    std::vector<uint8_t> out;
    size_t b = 0;
    uint64_t frames = 0;
    for (auto _ : state) {
        out.resize((size_t)blocks.frames[b] * BENCH_CHANNELS);
        size_t n =
            ZSTD_decompressDCtx(dctx.get(), out.data(), out.size(), blocks.data[b].data(), blocks.data[b].size());
        if (n != out.size()) {
            state.SkipWithError("block did not decode");
            break;
        }
        frames += blocks.frames[b];
        b = (b + 1) % blocks.data.size();
    }
    setFrameCounters(state, frames);
}

} // namespace

BENCHMARK(BM_VSEQFileReadFrames)->MinTime(2.0);
BENCHMARK(BM_Reference_ZstdDecodeBlocks)->MinTime(2.0);
BENCHMARK(BM_Reference_ZstdStreamFrames)->MinTime(2.0);
BENCHMARK(BM_Reference_ZstdStreamFramesAndCopy)->MinTime(2.0);
