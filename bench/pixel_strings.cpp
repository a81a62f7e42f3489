// A frame of 48 pixel ports of 1600 pixels (RGB and RGBW) turned into port streams by PixelString::prepareOutput,
// beside a memcpy of the same number of bytes in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Sequence.h"
#include "channeloutput/PixelString.h"
#include "jsonutils.h"
#include "log.h"

namespace {

// Each PrepareOutput run configures its own set of ports over one shared, read-only channel
// buffer, then times a pass over all of them as one frame. The ports' channel ranges lie end to
// end from channel 0, so a frame covers the same bytes that the memcpy run copies: 230,400 for RGB
// and 307,200 for RGBW.
constexpr int PORTS = 48;
constexpr int PIXELS = 1600;

std::vector<uint8_t>& Buffer() {
    static std::vector<uint8_t> buffer = [] {
        std::vector<uint8_t> b(QLXD_MAX_CHANNELS + QLXD_SPARE_CHANNELS);
        for (size_t i = 0; i < QLXD_MAX_CHANNELS; i++)
            b[i] = static_cast<uint8_t>(i * 7);
        // Set after the pattern, so that the loop cannot overwrite these two entries.
        b[QLXD_MAX_CHANNELS] = 0;
        b[QLXD_ALWAYS_ON_CHANNEL] = 255;
        return b;
    }();
    return buffer;
}

// colorOrder must have as many letters as channelsPerPixel says, since that number alone spaces
// the ports.
std::vector<std::unique_ptr<PixelString>> Ports(const char* colorOrder, int64_t channelsPerPixel) {
    QLXLogger::INSTANCE.ChannelOut.level = LOG_WARN;
    std::vector<std::unique_ptr<PixelString>> ports;
    for (int p = 0; p < PORTS; p++) {
        Json::Value config = LoadJsonFromString(R"({"virtualStrings":[{"brightness":80,"gamma":2.2}]})");
        config["portNumber"] = p;
        config["virtualStrings"][0]["pixelCount"] = PIXELS;
        // Port 2 starts at 2 * 1600 * 3 = 9600 for RGB, or 12800 for RGBW, just past the last
        // channel of port 1.
        config["virtualStrings"][0]["startChannel"] = p * PIXELS * channelsPerPixel;
        config["virtualStrings"][0]["colorOrder"] = colorOrder;
        ports.push_back(std::make_unique<PixelString>());
        ports.back()->Init(config);
    }
    return ports;
}

void RunPorts(benchmark::State& state, const char* colorOrder, int64_t channelsPerPixel) {
    auto ports = Ports(colorOrder, channelsPerPixel);
    const uint8_t* data = Buffer().data();
    for (auto _ : state) {
        // One iteration is a whole frame of 48 ports. DoNotOptimize keeps the compiler from
        // dropping a result that nothing else reads.
        for (auto& ps : ports)
            benchmark::DoNotOptimize(ps->prepareOutput(data));
        benchmark::ClobberMemory();
    }
    // Counts the channels read, not the size of the port streams made from them.
    state.SetBytesProcessed(int64_t(state.iterations()) * PORTS * PIXELS * channelsPerPixel);
}

void RunMemcpy(benchmark::State& state, int64_t channelsPerPixel) {
    const size_t n = size_t(PORTS) * PIXELS * channelsPerPixel;
    std::vector<uint8_t> to(n);
    const uint8_t* from = Buffer().data();
    for (auto _ : state) {
        memcpy(to.data(), from, n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

// The argument is the channels per pixel: 3 for RGB, 4 for RGBW.
void BM_Reference_Memcpy(benchmark::State& state) {
    RunMemcpy(state, state.range(0));
}
void BM_PrepareOutput(benchmark::State& state) {
    RunPorts(state, state.range(0) == 4 ? "GRBW" : "GRB", state.range(0));
}

BENCHMARK(BM_Reference_Memcpy)->Arg(3)->Arg(4);
BENCHMARK(BM_PrepareOutput)->Arg(3)->Arg(4);

} // namespace
