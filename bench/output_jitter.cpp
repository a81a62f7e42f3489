// Jitter of the channel-output thread's period over 2000 frames at 100 frames per second, measured where a
// channel-data plug-in sees each frame, beside a bare absolute-deadline sleep loop of the same period in the same
// run. Counters: mean period and the standard deviation, 99th percentile and largest distance from the period (µs).
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "ChannelOutputThread.h"
#include "PluginManager.h"
#include "Plugins.h"
#include "Sequence.h"
#include "common.h"
#include "log.h"

namespace {

constexpr int FRAMES = 2000;
constexpr float RATE = 100.0f;
constexpr int PERIOD_US = 10000;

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

void report(benchmark::State& state, const std::vector<int64_t>& times) {
    std::vector<double> periods;
    for (size_t i = 1; i < times.size(); i++)
        periods.push_back((double)(times[i] - times[i - 1]));
    double mean = 0, var = 0;
    for (double p : periods)
        mean += p;
    mean /= (double)periods.size();
    std::vector<double> off;
    for (double p : periods) {
        var += (p - PERIOD_US) * (p - PERIOD_US);
        off.push_back(std::fabs(p - PERIOD_US));
    }
    std::sort(off.begin(), off.end());
    state.counters["mean_us"] = mean;
    state.counters["stddev_us"] = std::sqrt(var / (double)periods.size());
    state.counters["p99_us"] = off[off.size() * 99 / 100];
    state.counters["max_us"] = off.back();
}

void BM_OutputThreadPeriod(benchmark::State& state) {
    QLXLogger::INSTANCE.SetAllLevel(LOG_WARN);
    auto seq = std::make_unique<Sequence>();
    sequence = seq.get();
    auto* clock = new FrameClock(); // owned by the plug-in manager
    PluginManager::INSTANCE.addPlugin(clock);
    for (auto _ : state) {
        StartForcingChannelOutput();
        SetChannelOutputRefreshRate(RATE);
        while (clock->count < FRAMES + 1)
            usleep(PERIOD_US);
        StopForcingChannelOutput();
        StopChannelOutputThread();
    }
    report(state, clock->times);
    PluginManager::INSTANCE.Cleanup();
    sequence = nullptr;
}

void BM_SleepLoopPeriod(benchmark::State& state) {
    std::vector<int64_t> times;
    times.reserve(FRAMES + 1);
    for (auto _ : state) {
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
    report(state, times);
}

BENCHMARK(BM_OutputThreadPeriod)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SleepLoopPeriod)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
