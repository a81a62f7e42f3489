// Converting one RGB image into a display page (FBCopyData) at 16, 24 and 32 bits per pixel and enlarged four
// times, each beside a memcpy of the page's bytes. The display is the in-memory one; the conversion is what a
// frame-buffer model costs the channel-output thread per changed frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "AllocCounter.h"
#include "FrameBuffer.h"
#include "MemoryFrameBufferDevice.h"
#include "log.h"

namespace {

constexpr int WIDTH = 1920;
constexpr int HEIGHT = 1080;

MemoryFrameBufferDevice& Device() {
    static MemoryFrameBufferDevice* dev = [] {
        auto* d = new MemoryFrameBufferDevice();
        d->addFBDev("/dev/fb16", WIDTH, HEIGHT, 16);
        d->addFBDev("/dev/fb24", WIDTH, HEIGHT, 24);
        d->addDRMConnector(0, 11, 1, {{WIDTH, HEIGHT}});
        FrameBufferDevice::SetDevice(d);
        return d;
    }();
    return *dev;
}

const char* DeviceFor(int bitsPerPixel) {
    return bitsPerPixel == 16 ? "fb16" : bitsPerPixel == 24 ? "fb24" : "HDMI-A-1";
}

std::vector<uint8_t> Image(int pixels, int seed) {
    std::vector<uint8_t> img((size_t)pixels * 3);
    for (size_t i = 0; i < img.size(); i++)
        img[i] = (uint8_t)(i * 7 + seed);
    return img;
}

void BM_Reference_Memcpy(benchmark::State& state) {
    const size_t n = (size_t)WIDTH * HEIGHT * state.range(0) / 8;
    std::vector<uint8_t> from(n, 3), to(n);
    for (auto _ : state) {
        memcpy(to.data(), from.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

void BM_FBCopyData(benchmark::State& state) {
    QLXLogger::INSTANCE.ChannelOut.level = LOG_WARN;
    Device();
    const int bitsPerPixel = (int)state.range(0);
    const int pixelSize = (int)state.range(1);
    Json::Value config;
    config["Device"] = DeviceFor(bitsPerPixel);
    config["Width"] = WIDTH;
    config["Height"] = HEIGHT;
    config["PixelSize"] = pixelSize;
    FrameBuffer fb;
    if (!fb.FBInit(config)) {
        state.SkipWithError("no display");
        return;
    }
    // Two images that differ in every pixel, so the 16-bit path skips nothing.
    int pixels = fb.pixelsWide * fb.pixelsHigh;
    std::vector<uint8_t> images[2] = {Image(pixels, 1), Image(pixels, 2)};
    long long before = Allocations();
    int i = 0;
    for (auto _ : state) {
        fb.FBCopyData(images[i ^= 1].data());
        benchmark::ClobberMemory();
    }
    state.counters["allocs/frame"] = double(Allocations() - before) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * WIDTH * HEIGHT * bitsPerPixel / 8);
}

// Each conversion right after its reference, so the two see the same machine state.
const bool registered = [] {
    for (int bitsPerPixel : {16, 24, 32}) {
        benchmark::RegisterBenchmark("BM_Reference_Memcpy", BM_Reference_Memcpy)->Arg(bitsPerPixel);
        for (int pixelSize : {1, 4})
            benchmark::RegisterBenchmark("BM_FBCopyData", BM_FBCopyData)->Args({bitsPerPixel, pixelSize});
    }
    return true;
}();

} // namespace
