// One frame of 24 DPI ports encoded as WS281x bits into a frame-buffer page by DPIPixelsOutput::PrepData (the ports'
// streams and the page's data slots), beside a memcpy of as many bytes as the encoder writes into the page, in the
// same run: 800 RGB pixels a port on the 362 × 162 display (40 frames per second) and 1600 on 1084 × 324 (20).
// Allocations per frame come from a counter of malloc.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "AllocCounter.h"
#include "MemoryFrameBufferDevice.h"
#include "Sequence.h"
#include "cape/CapeInfo.h"
#include "jsonutils.h"
#include "log.h"
#include "non-gpl/DPIPixels/DPIPixelsOutput.h"
#include "overlays/PixelOverlayManager.h"

namespace {

constexpr int PORTS = 24;
const char* const PINS[PORTS] = {"P1-7",  "P1-29", "P1-38", "P1-13", "P1-31", "P1-26", "P1-24", "P1-21",
                                 "P1-19", "P1-23", "P1-32", "P1-33", "P1-8",  "P1-10", "P1-36", "P1-11",
                                 "P1-12", "P1-35", "P1-40", "P1-15", "P1-16", "P1-18", "P1-22", "P1-37"};

void writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// A system root holding the cape's DPI layout (one line per port), found through QLX_ROOT; removed at exit.
struct CapeRoot {
    std::string path;

    CapeRoot() {
        char dir[] = "/tmp/qlx-bench-dpi-XXXXXX";
        path = mkdtemp(dir);
        Json::Value cape;
        for (int i = 0; i < PORTS; i++)
            cape["outputs"][i]["pin"] = PINS[i];
        writeFile(path + "/opt/qlx/capes/pi/strings/DPIPixels.json", cape.toStyledString());
        writeFile(path + "/bin/i2cdetect", "#!/bin/sh\n");
        chmod((path + "/bin/i2cdetect").c_str(), 0755);
        setenv("QLX_ROOT", path.c_str(), 1);
        setenv("PATH", (path + "/bin:" + getenv("PATH")).c_str(), 1);
        CapeInfo::i2cWait = [] {};
    }
    ~CapeRoot() { std::filesystem::remove_all(path); }
};

std::vector<uint8_t>& Buffer() {
    static std::vector<uint8_t> buffer = [] {
        std::vector<uint8_t> b(QLXD_MAX_CHANNELS + QLXD_SPARE_CHANNELS);
        for (size_t i = 0; i < 1 << 20; i++)
            b[i] = static_cast<uint8_t>(i * 7);
        b[QLXD_ALWAYS_ON_CHANNEL] = 255;
        return b;
    }();
    return buffer;
}

struct Display {
    MemoryFrameBufferDevice device;
    std::unique_ptr<DPIPixelsOutput> output;

    Display(int width, int height, int pixels) {
        static CapeRoot root;
        QLXLogger::INSTANCE.ChannelOut.level = LOG_WARN;
        PixelOverlayManager::INSTANCE.autoCreate = false;
        device.addFBDev("/dev/fb1", width, height, 24, (size_t)width * 3 * height * 3);
        FrameBufferDevice::SetDevice(&device);
        Json::Value config;
        for (int p = 0; p < PORTS; p++) {
            Json::Value string = LoadJsonFromString(R"({"colorOrder":"GRB","brightness":80,"gamma":2.2})");
            string["pixelCount"] = pixels;
            string["startChannel"] = p * pixels * 3;
            config["outputs"][p]["portNumber"] = p;
            config["outputs"][p]["virtualStrings"].append(string);
        }
        output = std::make_unique<DPIPixelsOutput>(0, 0);
        if (!output->Init(config))
            abort();
    }
    ~Display() {
        output->Close();
        output.reset();
        FrameBufferDevice::SetDevice(nullptr);
    }
};

// The bytes one frame writes into the page: eight data slots per byte row, of three pixels on the wide display.
size_t EncodedBytes(const benchmark::State& state) {
    return (size_t)state.range(2) * 3 * 8 * (state.range(0) == 1084 ? 3 : 1) * 3;
}

void RunEncode(benchmark::State& state) {
    Display display(state.range(0), state.range(1), state.range(2));
    if ((size_t)display.output->longestString * 8 * display.output->slotPixels * 3 != EncodedBytes(state))
        state.SkipWithError("the page layout is not the one measured");
    uint8_t* channels = Buffer().data();
    long long before = Allocations();
    for (auto _ : state) {
        display.output->PrepData(channels);
        benchmark::ClobberMemory();
    }
    state.counters["allocs/frame"] = double(Allocations() - before) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * EncodedBytes(state));
}

void RunMemcpy(benchmark::State& state) {
    const size_t n = EncodedBytes(state);
    std::vector<uint8_t> to(n);
    const uint8_t* from = Buffer().data();
    for (auto _ : state) {
        memcpy(to.data(), from, n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

BENCHMARK(RunEncode)->Name("BM_DPIEncode")->Args({362, 162, 800})->Args({1084, 324, 1600});
BENCHMARK(RunMemcpy)->Name("BM_Reference_Memcpy_DPIPage")->Args({362, 162, 800})->Args({1084, 324, 1600});

} // namespace
