// One engine pass plus overlay flush of a 2D strip effect on 64×64 and 255×255 models, beside a loop writing the
// same pixels into the overlay buffer and flushing it; and a frame of an effect coloured by a sound-reactive
// palette, whose sound is analysed once per pass however many pixels look it up.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <json/json.h>

#include "log.h"
#include "overlays/PixelOverlayManager.h"
#include "overlays/wled/wled.h"

namespace {

constexpr uint8_t noisePlasma = 121;
constexpr uint8_t rainbow = 9;
constexpr uint8_t audioHuePalette = 72;

PixelOverlayModel* squareModel(int side) {
    QLXLogger::INSTANCE.ChannelOut.level = LOG_WARN;
    std::string name = "Bench-" + std::to_string(side) + "-" + std::to_string(getpid());
    if (!PixelOverlayManager::INSTANCE.getModel(name)) {
        Json::Value config;
        config["Name"] = name;
        config["Type"] = "Rectangle";
        config["Width"] = side;
        config["Height"] = side;
        PixelOverlayManager::INSTANCE.addModel(config);
    }
    return PixelOverlayManager::INSTANCE.getModel(name);
}

uint32_t benchClock = 0;

void BM_Reference_OverlayLoop(benchmark::State& state) {
    int side = static_cast<int>(state.range(0));
    PixelOverlayModel* m = squareModel(side);
    int frame = 0;
    for (auto _ : state) {
        frame++;
        for (int y = 0; y < side; y++)
            for (int x = 0; x < side; x++)
                m->setOverlayPixelValue(x, y, (x + frame) & 255, (y + frame) & 255, frame & 255);
        m->flushOverlayBuffer();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * side * side);
}

void runStrip(benchmark::State& state, uint8_t mode, uint8_t palette) {
    int side = static_cast<int>(state.range(0));
    PixelOverlayModel* m = squareModel(side);
    setEngineClock([] { return benchClock; });
    auto s = std::make_unique<WS2812FXExt>(m, 0, 128, mode, 128, 128, palette, 0xFF0000, 0x0000FF, 0, 128, 128, 16, 0,
                                           0, 0, "");
    WS2812FXExt::popCurrent();
    for (auto _ : state) {
        benchClock += 25;
        s->renderFrame();
        m->flushOverlayBuffer();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * side * side);
    s.reset();
    setEngineClock({});
}

void BM_Wled2DEffectPassAndFlush(benchmark::State& state) {
    runStrip(state, noisePlasma, 0);
}

void BM_WledAudioPaletteFrame(benchmark::State& state) {
    runStrip(state, rainbow, audioHuePalette);
}

BENCHMARK(BM_Reference_OverlayLoop)->Arg(64)->Arg(255);
BENCHMARK(BM_Wled2DEffectPassAndFlush)->Arg(64)->Arg(255);
BENCHMARK(BM_WledAudioPaletteFrame)->Arg(64);

} // namespace
