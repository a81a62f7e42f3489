// Writing a large zstd sequence frame by frame through VSEQFile, beside the zstd library compressing the same
// frames into blocks of the same size in memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <zstd.h>

#include <memory>
#include <string>

#include "VSEQBenchData.h"
#include "log.h"
#include "vseq/V2Handler.h"
#include "vseq/VSEQFile.h"

namespace {

// The process id keeps concurrent runs apart, and /dev/shm is memory-backed, so disk speed stays
// out of the timing.
const std::string PATH = "/dev/shm/qlx-bench-write-" + std::to_string(getpid()) + ".vseq";
constexpr int DISTINCT_FRAMES = 240;

// Filled on the first call only, which both benchmarks make before their timed loops.
const std::vector<std::vector<uint8_t>>& benchFrames() {
    static std::vector<std::vector<uint8_t>> frames = [] {
        std::vector<std::vector<uint8_t>> out(DISTINCT_FRAMES);
        for (int f = 0; f < DISTINCT_FRAMES; f++)
            fillBenchFrame((uint32_t)f, out[f]);
        return out;
    }();
    return frames;
}

// The channel and frame counts are set before writeHeader. The caller must unlink PATH when done.
std::unique_ptr<VSEQFile> startFile(uint32_t frames) {
    SetLogFile("stderr", false);
    auto file = VSEQFile::createVSEQFile(PATH, 2, VSEQFile::zstd, -99);
    file->seqChannelCount = BENCH_CHANNELS;
    file->seqNumPeriods = frames;
    file->writeHeader();
    return file;
}

void BM_VSEQFileWriteFrames(benchmark::State& state) {
    const auto& frames = benchFrames();
    auto file = startFile((uint32_t)state.max_iterations);
    uint32_t frame = 0;
    for (auto _ : state) {
        file->addFrame(frame, frames[frame % DISTINCT_FRAMES].data());
        frame++;
    }
    // Runs after the timed loop, so whatever is written here is not measured.
    file->finalize();
    file.reset();
    unlink(PATH.c_str());
    setFrameCounters(state, frame);
}

// One zstd frame per block, cut where the writer cuts (10 frames, then its per-block limit), output discarded.
void BM_Reference_ZstdCompressBlocks(benchmark::State& state) {
    const auto& frames = benchFrames();
    auto layout = startFile((uint32_t)state.max_iterations);
    // The limit is read from a throwaway file set up like the measured one. A handler of another
    // type would make the reference casts throw std::bad_cast.
    uint32_t perBlock =
        dynamic_cast<V2CompressedHandler&>(*dynamic_cast<V2VSEQFile&>(*layout).compressionHandler).blockFrameLimit;
    layout.reset();
    unlink(PATH.c_str());

    std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
    std::vector<uint8_t> out(ZSTD_CStreamOutSize() * 16);
    uint32_t frame = 0;
    uint32_t inBlock = 0;
    uint32_t block = 0;
    // Continue mode stops once the input is consumed, even if zstd still buffers output. End mode
    // repeats until zstd returns 0, meaning the frame is fully flushed. Each pass overwrites the
    // same output buffer.
    auto drain = [&](ZSTD_inBuffer& in, ZSTD_EndDirective mode) {
        size_t left;
        do {
            ZSTD_outBuffer o{out.data(), out.size(), 0};
            left = ZSTD_compressStream2(cctx.get(), &o, &in, mode);
            benchmark::DoNotOptimize(o.pos);
        } while (in.pos < in.size || (mode == ZSTD_e_end && left));
    };
    for (auto _ : state) {
        if (inBlock == 0) {
            // A session-only reset keeps parameters, so the level is set again here: -10 for block
            // 0, 2 for later ones.
            ZSTD_CCtx_reset(cctx.get(), ZSTD_reset_session_only);
            ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, block == 0 ? -10 : 2);
        }
        ZSTD_inBuffer in{frames[frame % DISTINCT_FRAMES].data(), BENCH_CHANNELS, 0};
        drain(in, ZSTD_e_continue);
        inBlock++;
        // With a perBlock of 25, frames 0 to 9 would form block 0 and frames 10 to 34 block 1.
        if (inBlock == (block == 0 ? 10 : perBlock)) {
            ZSTD_inBuffer none{nullptr, 0, 0};
            drain(none, ZSTD_e_end);
            inBlock = 0;
            block++;
        }
        frame++;
    }
    setFrameCounters(state, frame);
}

} // namespace

// The fixed count is also what max_iterations reports, so the header's frame count matches the
// frames added.
BENCHMARK(BM_VSEQFileWriteFrames)->Iterations(BENCH_FRAMES);
BENCHMARK(BM_Reference_ZstdCompressBlocks)->Iterations(BENCH_FRAMES);
