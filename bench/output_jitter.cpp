// Jitter of the channel-output thread's period over 2000 frames at 40 frames per second, measured where a
// channel-data plug-in sees each frame, beside a bare absolute-deadline sleep loop of the same period running at the
// same time in the same process, so both see the same load. Counters: mean period, and the median, 99th percentile
// and largest distance from the period (µs), each also for the bare loop ("bare_").
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChannelOutputThread.h"
#include "PluginManager.h"
#include "Plugins.h"
#include "Sequence.h"
#include "common.h"
#include "log.h"

namespace {

constexpr int FRAMES = 2000;
constexpr float RATE = 40.0f;
constexpr int PERIOD_US = 25000;

// Notes the time of every frame the thread prepares.
class FrameClock : public QLXPlugins::Plugin, public QLXPlugins::ChannelDataPlugin {
public:
    FrameClock() : QLXPlugins::Plugin("FrameClock") { times.reserve(FRAMES + 1); }
    void modifyChannelData(int, uint8_t*) override {
        if (count < FRAMES + 1) {
            times.push_back(GetTime());
            count++;
        }
    }
    std::vector<int64_t> times;
    std::atomic<int> count{0};
};

void report(benchmark::State& state, const std::vector<int64_t>& times, const std::string& prefix) {
    std::vector<double> off;
    double total = 0;
    for (size_t i = 1; i < times.size(); i++) {
        double p = (double)(times[i] - times[i - 1]);
        total += p;
        off.push_back(std::fabs(p - PERIOD_US));
    }
    std::sort(off.begin(), off.end());
    state.counters[prefix + "mean_us"] = total / (double)off.size();
    state.counters[prefix + "p50_us"] = off[off.size() / 2];
    state.counters[prefix + "p99_us"] = off[off.size() * 99 / 100];
    state.counters[prefix + "max_us"] = off.back();
}

void bareLoop(std::vector<int64_t>& times) {
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int i = 0; i <= FRAMES; i++) {
        times.push_back(GetTime());
        next.tv_nsec += PERIOD_US * 1000L;
        if (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            next.tv_sec++;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}

void BM_OutputThreadPeriod(benchmark::State& state) {
    QLXLogger::INSTANCE.SetAllLevel(LOG_WARN);
    auto seq = std::make_unique<Sequence>();
    sequence = seq.get();
    auto* clock = new FrameClock(); // owned by the plug-in manager
    PluginManager::INSTANCE.addPlugin(clock);
    std::vector<int64_t> bare;
    bare.reserve(FRAMES + 1);
    for (auto _ : state) {
        std::thread reference(bareLoop, std::ref(bare));
        StartForcingChannelOutput();
        SetChannelOutputRefreshRate(RATE);
        while (clock->count < FRAMES + 1)
            usleep(PERIOD_US);
        StopForcingChannelOutput();
        StopChannelOutputThread();
        reference.join();
    }
    report(state, clock->times, "");
    report(state, bare, "bare_");
    PluginManager::INSTANCE.Cleanup();
    sequence = nullptr;
}

BENCHMARK(BM_OutputThreadPeriod)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
