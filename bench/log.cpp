// Cost of a log call that its logger's level filters out, and of one line written to a file on tmpfs,
// each beside a reference: an opaque call doing nothing, and a raw open/append/close of the same bytes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "log.h"

namespace {

const std::string LOG_PATH = "/dev/shm/qlx-bench-" + std::to_string(getpid()) + ".log";

__attribute__((noinline)) void opaqueCall(int v) {
    benchmark::DoNotOptimize(v);
}

void BM_FilteredLogCall(benchmark::State& state) {
    QLXLogger::INSTANCE.Playlist.level = LOG_INFO;
    int i = 0;
    for (auto _ : state)
        LogDebug(QLXLogger::INSTANCE.Playlist, "frame %d of %s\n", i++, "show.vseq");
}

void BM_Reference_OpaqueCall(benchmark::State& state) {
    int i = 0;
    for (auto _ : state)
        opaqueCall(i++);
}

void BM_WrittenLogLine(benchmark::State& state) {
    SetLogFile(LOG_PATH.c_str(), false);
    QLXLogger::INSTANCE.Playlist.level = LOG_INFO;
    int i = 0;
    for (auto _ : state)
        LogInfo(QLXLogger::INSTANCE.Playlist, "frame %d of %s\n", i++, "show.vseq");
    SetLogFile("", true);
    unlink(LOG_PATH.c_str());
}

void BM_Reference_RawAppend(benchmark::State& state) {
    const std::string line = "2026-01-01 00:00:00.000 (12345) [Playlist] bench/log.cpp:40: frame 1 of show.vseq\n";
    for (auto _ : state) {
        int fd = open(LOG_PATH.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
        benchmark::DoNotOptimize(write(fd, line.data(), line.size()));
        close(fd);
    }
    unlink(LOG_PATH.c_str());
}

} // namespace

BENCHMARK(BM_FilteredLogCall);
BENCHMARK(BM_Reference_OpaqueCall);
BENCHMARK(BM_WrittenLogLine);
BENCHMARK(BM_Reference_RawAppend);
