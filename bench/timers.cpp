// Cost of adding and then stopping a full list of named timers (a preset scheduled under many names over the HTTP
// API), beside a reference keeping the same names in a hash map. Both grow linearly with the count; a list searched
// by name on every change would grow with its square.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "Timers.h"

namespace {

std::vector<std::string> Names(int64_t count) {
    std::vector<std::string> names;
    for (int64_t i = 0; i < count; i++)
        names.push_back("preset timer " + std::to_string(i));
    return names;
}

void BM_AddAndStopNamedTimers(benchmark::State& state) {
    std::vector<std::string> names = Names(state.range(0));
    Timers timers;
    for (auto _ : state) {
        for (const std::string& name : names)
            timers.addTimer(name, 1000, "preset");
        for (const std::string& name : names)
            timers.stopPeriodicTimer(name);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Reference_HashMapOfNames(benchmark::State& state) {
    std::vector<std::string> names = Names(state.range(0));
    std::unordered_map<std::string, int64_t> map;
    for (auto _ : state) {
        for (const std::string& name : names)
            map[name] = 1000;
        for (const std::string& name : names)
            map.erase(name);
        benchmark::DoNotOptimize(map);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_AddAndStopNamedTimers)->Arg(100)->Arg(Timers::MAX_TIMERS);
BENCHMARK(BM_Reference_HashMapOfNames)->Arg(100)->Arg(Timers::MAX_TIMERS);
