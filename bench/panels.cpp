// The LED panel outputs' per-frame work, each beside a memcpy of the same bytes: the ColorLight output's PrepData
// (4 outputs × 8 panels of 64 × 32, 196,608 channels), the preview window's painting at scale 10 (an Xvfb server of
// the benchmark's own; its reference copies the window image's bytes), and the sub-matrix compositor (four 128 × 64
// sub-matrices over the same matrix). Allocations per frame come from a counter of malloc.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "OwnXServer.h"
#include "Sequence.h"
#include "channeloutput/ColorLight5a75Output.h"
#include "channeloutput/Matrix.h"
#include "channeloutput/X11PanelMatrixOutput.h"
#include "log.h"
#include "overlays/PixelOverlayManager.h"

namespace {

// Five benchmarks are registered before main runs: three time a per-frame call, and two copy a
// fixed number of bytes for comparison. The timed ones build their object first, read the
// allocation counter, then repeat one call on the shared channel buffer, so set-up enters neither
// the time nor the allocation count. That buffer is a single static vector, so whatever a call
// writes into it stays for the runs that follow.
constexpr int OUTPUTS = 4, CHAIN = 8, PW = 64, PH = 32;
constexpr int WIDTH = CHAIN * PW, HEIGHT = OUTPUTS * PH;
constexpr int MATRIX_BYTES = WIDTH * HEIGHT * 3;

// Filled once, on the first call. The index times 7 is cut to a byte, so index 37 holds 259 - 256
// = 3; as 7 is odd, all 256 values occur before the pattern repeats.
std::vector<uint8_t>& ChannelBuffer() {
    static std::vector<uint8_t> buffer = [] {
        std::vector<uint8_t> b(QLXD_MAX_CHANNELS + 8);
        for (size_t i = 0; i < b.size(); i++)
            b[i] = (uint8_t)(i * 7);
        return b;
    }();
    return buffer;
}

// A grid of CHAIN columns and OUTPUTS rows, neighbours having different orientation letters. With
// 64 × 32 panels, panel 2 of output 1 gets "U" (1 + 2 is odd), xOffset 128 and yOffset 32.
Json::Value PanelConfig(int panelWidth, int panelHeight) {
    Json::Value c;
    c["panelWidth"] = panelWidth;
    c["panelHeight"] = panelHeight;
    c["cfgVersion"] = 2;
    c["gamma"] = "2.2";
    for (int o = 0; o < OUTPUTS; o++) {
        for (int i = 0; i < CHAIN; i++) {
            Json::Value p;
            p["outputNumber"] = o;
            p["panelNumber"] = i;
            p["orientation"] = (o + i) % 2 ? "U" : "N";
            p["xOffset"] = panelWidth * i;
            p["yOffset"] = panelHeight * o;
            c["panels"].append(p);
        }
    }
    return c;
}

// The copy reads from the start of the channel buffer, so bytes must not exceed its size.
void Reference(benchmark::State& state, size_t bytes) {
    std::vector<uint8_t> to(bytes);
    for (auto _ : state) {
        memcpy(to.data(), ChannelBuffer().data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

void BM_Reference_Memcpy(benchmark::State& state) {
    Reference(state, state.range(0));
}

void BM_ColorLightPrepData(benchmark::State& state) {
    QLXLogger::INSTANCE.ChannelOut.level = LOG_WARN;
    PixelOverlayManager::INSTANCE.autoCreate = false;
    ColorLight5a75Output out(0, 0);
    Json::Value c = PanelConfig(PW, PH);
    c["interface"] = "lo"; // bound, never sent to
    // SkipWithError only marks the run as failed, so the return is needed to keep the unopened
    // output from being used.
    if (!out.Init(c)) {
        state.SkipWithError("cannot open a packet socket");
        return;
    }
    long long before = Allocations();
    for (auto _ : state) {
        out.PrepData(ChannelBuffer().data());
        benchmark::ClobberMemory();
    }
    state.counters["allocs/frame"] = double(Allocations() - before) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * MATRIX_BYTES);
    out.Close();
}

void BM_OverlaySubMatrices(benchmark::State& state) {
    QLXLogger::INSTANCE.ChannelOut.level = LOG_WARN;
    Matrix matrix(0, WIDTH, HEIGHT);
    // Their channels follow the matrix's own 196,608: sub-matrix 2 starts at 196608 + 2 * 24576 =
    // 245760 and sits at x 256, y 0. Odd ones sit 32 rows lower and end at row 96 of 128.
    for (int i = 0; i < 4; i++)
        matrix.AddSubMatrix(1, MATRIX_BYTES + i * 128 * 64 * 3, 128, 64, 128 * i, 32 * (i % 2));
    long long before = Allocations();
    for (auto _ : state) {
        matrix.OverlaySubMatrices(ChannelBuffer().data());
        benchmark::ClobberMemory();
    }
    state.counters["allocs/frame"] = double(Allocations() - before) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * MATRIX_BYTES);
}

constexpr int PREVIEW_PW = 32, PREVIEW_PH = 16, SCALE = 10;
// 2560 × 640 pixels of 4 bytes, 6,553,600 in all. PanelConfig passes no scale, so SCALE must match
// the one the output draws at.
constexpr int PREVIEW_IMAGE_BYTES = CHAIN * PREVIEW_PW * SCALE * OUTPUTS * PREVIEW_PH * SCALE * 4;

void BM_Reference_MemcpyPreviewImage(benchmark::State& state) {
    Reference(state, PREVIEW_IMAGE_BYTES);
}

void BM_PreviewPaint(benchmark::State& state) {
    // Static because the library may call this function several times while settling the iteration
    // count; the first call starts the server and later ones reuse it.
    static OwnXServer server;
    QLXLogger::INSTANCE.ChannelOut.level = LOG_WARN;
    if (!server.running()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    X11PanelMatrixOutput out(0, 0);
    if (!out.Init(PanelConfig(PREVIEW_PW, PREVIEW_PH))) {
        state.SkipWithError("no window");
        return;
    }
    long long before = Allocations();
    for (auto _ : state) {
        out.RawSendData(ChannelBuffer().data());
        benchmark::ClobberMemory();
    }
    state.counters["allocs/frame"] = double(Allocations() - before) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * PREVIEW_IMAGE_BYTES);
    out.Close();
}

// Initialising this constant does the registering. Benchmarks run in the order registered, which
// puts each memcpy ahead of the work it is compared with.
const bool registered = [] {
    benchmark::RegisterBenchmark("BM_Reference_Memcpy", BM_Reference_Memcpy)->Arg(MATRIX_BYTES);
    benchmark::RegisterBenchmark("BM_ColorLightPrepData", BM_ColorLightPrepData);
    benchmark::RegisterBenchmark("BM_OverlaySubMatrices", BM_OverlaySubMatrices);
    benchmark::RegisterBenchmark("BM_Reference_MemcpyPreviewImage", BM_Reference_MemcpyPreviewImage);
    benchmark::RegisterBenchmark("BM_PreviewPaint", BM_PreviewPaint);
    return true;
}();

} // namespace
