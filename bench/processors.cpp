// Each output processor type, and a list of all seven, run over a block of a full-size channel buffer, beside a
// memcpy of the same number of bytes in the same run. Block sizes: 170k channels (a large show) and 1M.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "channeloutput/processors/OutputProcessors.h"
#include "jsonutils.h"
#include "log.h"

namespace {

// Processors are built from JSON text, put in a list and run in place over one shared static
// buffer. Nothing refills it between iterations, so each pass works on what the last one left, and
// later benchmarks start from that too. The block size must not exceed QLXD_MAX_CHANNELS, the
// buffer's length.
std::vector<unsigned char>& Buffer() {
    static std::vector<unsigned char> buffer = [] {
        std::vector<unsigned char> b(QLXD_MAX_CHANNELS);
        for (size_t i = 0; i < b.size(); i++)
            b[i] = static_cast<unsigned char>(i * 7);
        return b;
    }();
    return buffer;
}

// The configuration of one processor over channels 1..n (Remap copies the first half over the second).
std::string Config(const std::string& type, int n) {
    const std::string head = R"({"type":")" + type + R"(","active":1,"start":1,)";
    // For n = 170000 the source is channels 1 to 85000 and the destination starts at 85001, so the
    // halves do not overlap.
    if (type == "Remap")
        return R"({"type":"Remap","active":1,"source":1,"destination":)" + std::to_string(n / 2 + 1) + R"(,"count":)" +
               std::to_string(n / 2) + R"(,"loops":1,"reverse":0})";
    // The count is in groups of three channels: 170000 / 3 gives 56666, which covers 169,998
    // channels and leaves the last two out.
    if (type == "Reorder Colors")
        return head + R"("count":)" + std::to_string(n / 3) + R"(,"colorOrder":321})";
    // Counted in groups of four, the size after widening, so that the result still fits in n
    // channels: 42500 * 4 = 170000.
    if (type == "Three to Four")
        return head + R"("count":)" + std::to_string(n / 4) + R"(,"colorOrder":1234,"algorithm":2})";
    return head + R"("count":)" + std::to_string(n) + R"(,"value":300,"brightness":70,"gamma":2.2})";
}

void RunList(benchmark::State& state, const std::vector<std::string>& types) {
    QLXLogger::INSTANCE.ChannelOut.level = LOG_WARN;
    const int n = static_cast<int>(state.range(0));
    OutputProcessors list;
    for (const auto& t : types)
        list.addProcessor(list.create(LoadJsonFromString(Config(t, n))));
    unsigned char* data = Buffer().data();
    for (auto _ : state) {
        list.ProcessData(data);
        benchmark::ClobberMemory();
    }
    // Every type counts as a full block, so the list of seven is credited with 7 * n bytes per
    // iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * n * int64_t(types.size()));
}

void BM_Reference_Memcpy(benchmark::State& state) {
    const size_t n = state.range(0);
    // A copy of the block itself, so writing it back leaves the shared buffer's contents as they
    // were.
    std::vector<unsigned char> from(Buffer().begin(), Buffer().begin() + n);
    unsigned char* to = Buffer().data();
    for (auto _ : state) {
        memcpy(to, from.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

// These strings go into the JSON as the type and are compared in Config, so a changed spelling
// there must be changed here too.
const char* const TYPES[] = {"Remap",      "Set Value",     "Brightness",   "Reorder Colors",
                             "Hold Value", "Three to Four", "Override Zero"};

void BM_Processor(benchmark::State& state, const char* type) {
    RunList(state, {type});
}

void BM_AllSevenInOneList(benchmark::State& state) {
    RunList(state, std::vector<std::string>(std::begin(TYPES), std::end(TYPES)));
}

void SizeArgs(benchmark::internal::Benchmark* b) {
    b->Arg(170000)->Arg(1 << 20);
}

const bool registered = [] {
    benchmark::RegisterBenchmark("BM_Reference_Memcpy", BM_Reference_Memcpy)->Apply(SizeArgs);
    // The type is part of the name, giving for example BM_Processor/Remap/170000, so one type can
    // be picked with a filter.
    for (const char* t : TYPES)
        benchmark::RegisterBenchmark(("BM_Processor/" + std::string(t)).c_str(), BM_Processor, t)->Apply(SizeArgs);
    benchmark::RegisterBenchmark("BM_AllSevenInOneList", BM_AllSevenInOneList)->Apply(SizeArgs);
    return true;
}();

} // namespace
