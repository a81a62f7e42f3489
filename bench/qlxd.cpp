// The running daemon: GET /qlxd/status requests per second from concurrent keep-alive clients, beside a bare
// libmicrohttpd handler returning the same body with the daemon's thread flags and worker count, and beside GET
// /qlxd/version through the same server and resource. The clients share the machine with the servers, so each of
// these runs also gives the server's own CPU time per request; the bare handler runs in a process of its own for
// that. Then the idle daemon's CPU use and resident memory; and the
// daemon playing shows of 10, 1000 and 4000 E1.31 universes at 40 frames per second: its CPU use and resident
// memory beside a plain sendmmsg loop sending the same packets at the same rate. qlxd runs from a throwaway copy of
// this build tree in the network namespace of BenchNetwork.h, as its port is fixed (needs root). Its outputs are
// fixed at start-up, so each show size has a daemon of its own, one at a time.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>

#include "BareHttpServer.h"
#include "BenchDaemon.h"
#include "BenchNetwork.h"
#include "LoopbackHttpClient.h"

namespace fs = std::filesystem;

namespace {

constexpr uint16_t QLXD_PORT = BenchDaemon::PORT;
// Long enough that a wake-up a second and a few microseconds of CPU each are measured, not sampled.
constexpr int IDLE_SECONDS = 60;
// Start-up work that finishes after the API answers (the first blanking, threads settling) is not idling.
constexpr int IDLE_SETTLE_SECONDS = 10;
constexpr unsigned int DAEMON_WORKERS = 10;

// The show of the HTTP and idle figures.
constexpr int UNIVERSES = 1000;
constexpr int UNIVERSE_CHANNELS = 512;
constexpr int E131_PACKET_BYTES = 126 + UNIVERSE_CHANNELS;
constexpr int SHOW_FRAMES = 400;
constexpr int SHOW_STEP_MS = 25;
constexpr int PLAY_SECONDS = 5;

// Entered before main, while the process has one thread, so every benchmark thread shares the namespace.
struct PrivateNetwork {
    PrivateNetwork() { ready = EnterBenchNetwork(); }
    bool ready;
} privateNetwork;

// A show of so many universes, E1.31 unicast to the controller through the veth pair, and a playlist that repeats
// it.
void writeShow(const fs::path& media, int universes) {
    BenchDaemon::WriteFile(media / "config/co-universes.json",
                           R"({"channelOutputs":[{"type":"universes","enabled":1,"threaded":1,"interface":"eth0",
                 "startChannel":1,"channelCount":-1,"universes":[{"type":1,"address":")" +
                               std::string(BENCH_CONTROLLER) + R"(","id":1,"universeCount":)" +
                               std::to_string(universes) + R"(,"channelCount":)" + std::to_string(UNIVERSE_CHANNELS) +
                               R"(,"startChannel":1,"monitor":0,"active":1}]}]})");
    BenchDaemon::WriteFile(media / "playlists/show.json", R"({"name":"show","repeat":1,"leadIn":[],"leadOut":[],
              "mainPlaylist":[{"type":"sequence","sequenceName":"show.vseq"}]})");
    fs::create_directories(media / "sequences");
    std::string make = std::string(QLX_BUILD_DIR) + "/tests/vseq_make " + (media / "sequences/show.vseq").string() +
                       " --compression zstd --channels " + std::to_string(universes * UNIVERSE_CHANNELS) +
                       " --frames " + std::to_string(SHOW_FRAMES) + " --step " + std::to_string(SHOW_STEP_MS);
    if (std::system(make.c_str()) != 0)
        fprintf(stderr, "could not write the show\n");
}

// The daemon playing shows of so many universes, with the resident memory of its first play.
struct ShowDaemon {
    std::unique_ptr<BenchDaemon> daemon;
    int universes = 0;
    double firstPlayKiB = 0;
};

// The one before, of another size, is stopped first. The threads of a threaded run all ask at once (for the same
// size): one makes it, the others wait for it.
ShowDaemon& showDaemon(int universes) {
    static ShowDaemon running;
    static std::mutex making;
    std::lock_guard<std::mutex> lock(making);
    if (!running.daemon || running.universes != universes) {
        running.daemon.reset();
        running.daemon =
            std::make_unique<BenchDaemon>([universes](const fs::path& media) { writeShow(media, universes); });
        running.universes = universes;
        running.firstPlayKiB = 0;
    }
    return running;
}

BenchDaemon& daemon(int universes = UNIVERSES) {
    return *showDaemon(universes).daemon;
}

bool daemonReady(benchmark::State& state, int universes = UNIVERSES) {
    if (!privateNetwork.ready) {
        state.SkipWithError(BENCH_NO_NETWORK);
        return false;
    }
    if (!daemon(universes).Serving()) {
        state.SkipWithError("qlxd did not start");
        return false;
    }
    return true;
}

// Runs first, after start-up has settled: one pass of IDLE_SECONDS with the daemon left alone, its CPU time and the
// wake-ups of all its threads.
void BM_IdleDaemon(benchmark::State& state) {
    if (!daemonReady(state))
        return;
    double cpuPercent = 0;
    double wakeUps = 0;
    std::this_thread::sleep_for(std::chrono::seconds(IDLE_SETTLE_SECONDS));
    for (auto _ : state) {
        int64_t cpuBefore = daemon().CpuNanoseconds();
        long switchesBefore = daemon().ContextSwitches();
        std::this_thread::sleep_for(std::chrono::seconds(IDLE_SECONDS));
        cpuPercent = 100.0 * (double)(daemon().CpuNanoseconds() - cpuBefore) / 1e9 / IDLE_SECONDS;
        wakeUps = (double)(daemon().ContextSwitches() - switchesBefore) / IDLE_SECONDS;
    }
    state.counters["idle_cpu_percent"] = cpuPercent;
    state.counters["wakeups_per_s"] = wakeUps;
    state.counters["rss_KiB"] = (double)daemon().ResidentKiB();
}

// GETs of the path over one keep-alive connection per thread. The first thread reads the server's CPU time before
// and after the loops, which every thread starts and ends together.
template <class Cpu> void getLoop(benchmark::State& state, uint16_t port, const char* path, Cpu serverCpu) {
    LoopbackHttpClient client(port);
    int64_t cpuBefore = state.thread_index() == 0 ? serverCpu() : 0;
    for (auto _ : state) {
        if (!client.Get(path, true)) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["body_bytes"] = benchmark::Counter((double)client.BodySize(), benchmark::Counter::kAvgThreads);
    if (state.thread_index() == 0) {
        double requests = (double)state.iterations() * state.threads();
        state.counters["server_cpu_ns_per_request"] = (double)(serverCpu() - cpuBefore) / requests;
    }
}

void getLoop(benchmark::State& state, const char* path) {
    if (daemonReady(state))
        getLoop(state, QLXD_PORT, path, [] { return daemon().CpuNanoseconds(); });
}

void BM_StatusGet(benchmark::State& state) {
    getLoop(state, "/qlxd/status");
}

// The daemon's own report, fetched once, served by the bare reference.
std::string statusBody() {
    LoopbackHttpClient client(QLXD_PORT);
    client.Get("/qlxd/status", false);
    return client.Body();
}

// The bare handler in a child process, so that its CPU time is its own and not the clients'.
class BareServerProcess {
public:
    explicit BareServerProcess(const std::string& body) {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            BareHttpServer server(body, DAEMON_WORKERS, MHD_USE_ITC);
            uint16_t listening = server.Port();
            if (write(fds[1], &listening, sizeof(listening)) == (ssize_t)sizeof(listening))
                pause(); // until the parent ends it
            _exit(0);
        }
        close(fds[1]);
        if (pid < 0 || read(fds[0], &port, sizeof(port)) != (ssize_t)sizeof(port))
            port = 0;
        close(fds[0]);
    }
    ~BareServerProcess() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    BareServerProcess(const BareServerProcess&) = delete;
    BareServerProcess& operator=(const BareServerProcess&) = delete;

    uint16_t Port() const { return port; }
    int64_t CpuNanoseconds() const { return ProcessCpuNanoseconds(pid); }

private:
    pid_t pid = -1;
    uint16_t port = 0;
};

BareServerProcess& bareStatus() {
    static BareServerProcess server(statusBody());
    return server;
}

void BM_BareStatusGet(benchmark::State& state) {
    if (!daemonReady(state))
        return;
    if (bareStatus().Port() == 0) {
        state.SkipWithError("the bare server did not start");
        return;
    }
    getLoop(state, bareStatus().Port(), "/qlxd/status", [] { return bareStatus().CpuNanoseconds(); });
}

void BM_VersionGet(benchmark::State& state) {
    getLoop(state, "/qlxd/version");
}

// The daemon's CPU use and wake-ups while it plays the show, and its resident memory then, beside that of its first
// play: each repetition starts the show again, which must not leave the daemon larger (a repetition that needed a new
// daemon starts the count again).
void BM_PlayingDaemon(benchmark::State& state) {
    const int universes = (int)state.range(0);
    if (!daemonReady(state, universes))
        return;
    ShowDaemon& show = showDaemon(universes);
    BenchDaemon& playing = *show.daemon;
    LoopbackHttpClient client(QLXD_PORT);
    if (!client.Get("/command/Start%20Playlist/show/1", false)) {
        state.SkipWithError("the show did not start");
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double cpuPercent = 0;
    double wakeUps = 0;
    for (auto _ : state) {
        int64_t before = playing.CpuNanoseconds();
        int64_t switchesBefore = playing.ContextSwitches();
        std::this_thread::sleep_for(std::chrono::seconds(PLAY_SECONDS));
        cpuPercent = 100.0 * (double)(playing.CpuNanoseconds() - before) / 1e9 / PLAY_SECONDS;
        wakeUps = (double)(playing.ContextSwitches() - switchesBefore) / PLAY_SECONDS;
    }
    state.counters["cpu_percent"] = cpuPercent;
    state.counters["wakeups_per_s"] = wakeUps;
    double rss = (double)playing.ResidentKiB();
    if (show.firstPlayKiB == 0)
        show.firstPlayKiB = rss;
    state.counters["rss_KiB"] = rss;
    state.counters["first_play_rss_KiB"] = show.firstPlayKiB;
    client.Get("/command/Stop%20Now", false);
}

// The same packets per frame from one socket at 40 frames per second on absolute deadlines.
void BM_Reference_RawSendmmsgShow(benchmark::State& state) {
    if (!privateNetwork.ready) {
        state.SkipWithError(BENCH_NO_NETWORK);
        return;
    }
    const int universes = (int)state.range(0);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(5568);
    inet_pton(AF_INET, BENCH_CONTROLLER, &to.sin_addr);
    std::vector<uint8_t> frame((size_t)universes * E131_PACKET_BYTES, 0x55);
    std::vector<iovec> iov(universes);
    std::vector<mmsghdr> msgs(universes);
    for (int u = 0; u < universes; u++) {
        iov[u] = {frame.data() + (size_t)u * E131_PACKET_BYTES, E131_PACKET_BYTES};
        msgs[u].msg_hdr.msg_name = &to;
        msgs[u].msg_hdr.msg_namelen = sizeof(to);
        msgs[u].msg_hdr.msg_iov = &iov[u];
        msgs[u].msg_hdr.msg_iovlen = 1;
    }
    double cpuPercent = 0;
    for (auto _ : state) {
        timespec next, cpuStart, cpuEnd;
        clock_gettime(CLOCK_MONOTONIC, &next);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuStart);
        for (int f = 0; f < PLAY_SECONDS * 1000 / SHOW_STEP_MS; f++) {
            for (int sent = 0; sent < universes;) {
                int r = sendmmsg(s, msgs.data() + sent, universes - sent, 0);
                if (r <= 0)
                    break;
                sent += r;
            }
            next.tv_nsec += SHOW_STEP_MS * 1000000L;
            if (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                next.tv_sec++;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuEnd);
        double used = (double)(cpuEnd.tv_sec - cpuStart.tv_sec) + (double)(cpuEnd.tv_nsec - cpuStart.tv_nsec) / 1e9;
        cpuPercent = 100.0 * used / PLAY_SECONDS;
    }
    state.counters["cpu_percent"] = cpuPercent;
    close(s);
}

void BM_RssAfterLoad(benchmark::State& state) {
    if (!daemonReady(state))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(daemon().ResidentKiB());
    state.counters["rss_KiB"] = (double)daemon().ResidentKiB();
}

// Shows of 10, 1000 and 4000 universes: the fixed cost of a frame, and the cost per packet.
void showSizes(benchmark::internal::Benchmark* b) {
    b->ArgName("universes")
        ->Arg(10)
        ->Arg(UNIVERSES)
        ->Arg(4000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

} // namespace

BENCHMARK(BM_IdleDaemon)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Two seconds a run: on a shared machine a shorter one is decided by whatever else ran during it.
constexpr double HTTP_RUN_SECONDS = 2;
BENCHMARK(BM_StatusGet)->Threads(1)->Threads(4)->Threads(10)->UseRealTime()->MinTime(HTTP_RUN_SECONDS);
BENCHMARK(BM_BareStatusGet)->Threads(10)->UseRealTime()->MinTime(HTTP_RUN_SECONDS);
BENCHMARK(BM_VersionGet)->Threads(1)->Threads(4)->Threads(10)->UseRealTime()->MinTime(HTTP_RUN_SECONDS);
BENCHMARK(BM_RssAfterLoad)->Iterations(1);
BENCHMARK(BM_PlayingDaemon)->Apply(showSizes);
BENCHMARK(BM_Reference_RawSendmmsgShow)->Apply(showSizes);
