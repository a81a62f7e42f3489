// The serial outputs' framings, each filling one frame's wire bytes from the channels, beside a memcpy of the same
// number of bytes. Both run interleaved in batches inside one loop; the time reported is that of the framing's batch,
// with the time per frame of each, their ratio and the allocations per frame as counters. The batch's own time is
// the iteration's, so that the run lasts about twice its minimum time: reported per frame, it made the library run
// over a hundred times as many iterations as it meant to.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "AllocCounter.h"
#include "channeloutput/LOREnhancedOutput.h"
#include "channeloutput/LOROutput.h"
#include "channeloutput/USBDMXOutput.h"
#include "channeloutput/USBPixelnetOutput.h"
#include "channeloutput/USBRenardOutput.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int BATCH = 64;

std::vector<uint8_t> channels(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (uint8_t)(i * 37 + 11);
    return v;
}

// wireBytes: what one frame puts on the line, which the reference copies.
template <class Fill> void Compare(benchmark::State& state, size_t wireBytes, Fill fill) {
    std::vector<uint8_t> from = channels(wireBytes), to(wireBytes);
    double subject = 0, reference = 0;
    const long long allocsBefore = Allocations();
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < BATCH; i++) {
            fill();
            benchmark::ClobberMemory();
        }
        auto t1 = Clock::now();
        for (int i = 0; i < BATCH; i++) {
            memcpy(to.data(), from.data(), wireBytes);
            benchmark::ClobberMemory();
        }
        auto t2 = Clock::now();
        std::chrono::duration<double> s = t1 - t0, r = t2 - t1;
        subject += s.count();
        reference += r.count();
        state.SetIterationTime(s.count());
    }
    const double frames = double(state.iterations()) * BATCH;
    // Taken first: adding the other counters allocates.
    state.counters["allocs_per_frame"] = double(Allocations() - allocsBefore) / frames;
    state.counters["frame_ns"] = subject / frames * 1e9;
    state.counters["memcpy_ns"] = reference / frames * 1e9;
    state.counters["ratio"] = reference > 0 ? subject / reference : 0;
    state.SetItemsProcessed(int64_t(state.iterations()) * BATCH);
    state.SetBytesProcessed(int64_t(state.iterations()) * BATCH * int64_t(wireBytes));
}

void BM_DMXPro(benchmark::State& state) {
    auto data = channels(DMX_MAX_CHANNELS);
    uint8_t frame[DMX_PRO_DATA_OFFSET + DMX_MAX_CHANNELS + 1];
    Compare(state, sizeof(frame), [&] {
        memcpy(frame + DMX_PRO_DATA_OFFSET, data.data(), DMX_MAX_CHANNELS);
        benchmark::DoNotOptimize(DMXProWrap(frame, DMX_MAX_CHANNELS));
    });
}

void BM_Renard(benchmark::State& state) {
    const size_t n = RenardMaxChannels(921600);
    auto data = channels(n);
    std::vector<uint8_t> packet(RenardPacketSize(n));
    Compare(state, packet.size(), [&] { benchmark::DoNotOptimize(RenardFillPacket(packet.data(), data.data(), n)); });
}

void BM_Pixelnet(benchmark::State& state) {
    auto data = channels(PIXELNET_CHANNELS);
    std::vector<uint8_t> area(PIXELNET_CHANNELS);
    Compare(state, area.size(), [&] { PixelnetFillData(area.data(), data.data(), PIXELNET_CHANNELS); });
}

// Every channel changed: the most a frame can cost.
void BM_LORAllChanged(benchmark::State& state) {
    LORIntensityTable table;
    auto data = channels(LOR_MAX_CHANNELS);
    std::vector<uint8_t> last(LOR_MAX_CHANNELS), commands(LOR_MAX_CHANNELS * LOR_COMMAND_SIZE);
    for (size_t i = 0; i < last.size(); i++)
        last[i] = data[i] ^ 1;
    std::vector<uint16_t> changed(LOR_MAX_CHANNELS);
    Compare(state, commands.size(), [&] {
        benchmark::DoNotOptimize(LORFillChangedCommands(commands.data(), changed.data(), data.data(), last.data(),
                                                        LOR_MAX_CHANNELS, 0, 0, table));
    });
}

void BM_LOREnhancedUnit(benchmark::State& state) {
    auto data = channels(LOR_ENHANCED_MAX_UNIT_CHANNELS);
    uint8_t message[LOR_ENHANCED_MESSAGE_SIZE];
    LOREnhancedOutputUnit unit{1, LOR_ENHANCED_MAX_UNIT_CHANNELS / 3, 1, 1};
    Compare(state, LOREnhancedFillMessage(message, unit, data.data()),
            [&] { benchmark::DoNotOptimize(LOREnhancedFillMessage(message, unit, data.data())); });
}

} // namespace

BENCHMARK(BM_DMXPro)->UseManualTime();
BENCHMARK(BM_Renard)->UseManualTime();
BENCHMARK(BM_Pixelnet)->UseManualTime();
BENCHMARK(BM_LORAllChanged)->UseManualTime();
BENCHMARK(BM_LOREnhancedUnit)->UseManualTime();
