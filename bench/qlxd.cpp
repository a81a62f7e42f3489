// The running daemon: GET /qlxd/status requests per second from concurrent keep-alive clients, beside a bare
// libmicrohttpd handler returning the same body with the daemon's thread flags and worker count, and beside GET
// /qlxd/version through the same server and resource; and the idle daemon's CPU use and resident memory. qlxd runs from
// a throwaway copy of this build tree in a network namespace of the benchmark's own, as its port is fixed (needs root).
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "BareHttpServer.h"
#include "LoopbackHttpClient.h"

namespace fs = std::filesystem;

namespace {

constexpr uint16_t QLXD_PORT = 32322;
constexpr int IDLE_SECONDS = 5;
constexpr unsigned int DAEMON_WORKERS = 10;

bool bringLoopbackUp() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq request {};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return ok;
}

// Entered before main, while the process has one thread, so every benchmark thread shares the namespace.
struct PrivateNetwork {
    PrivateNetwork() { ready = unshare(CLONE_NEWNET) == 0 && bringLoopbackUp(); }
    bool ready;
} privateNetwork;

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// qlxd in a temporary installation of hard links to this build's programs, removed when the benchmark ends.
class Daemon {
public:
    Daemon() : root(fs::temp_directory_path() / ("qlxd-bench-" + std::to_string(getpid()))) {
        fs::create_directories(root / "src");
        for (const char* file : {"src/qlxd", "src/libqlx.so", "www/settings.json"}) {
            fs::create_directories((root / file).parent_path());
            fs::create_hard_link(fs::path(QLX_BUILD_DIR) / file, root / file);
        }
        writeFile(root / "www/media_root.txt", (root / "media").string());
        writeFile(root / "media/settings", "ShareCrashData = \"0\"\n");
        fs::create_directories(root / "media/logs");
        fs::create_directories(root / "tmp");
        pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            setenv("QLX_ROOT", root.c_str(), 1);
            std::string program = (root / "src/qlxd").string();
            execl(program.c_str(), program.c_str(), "-f", (char*)nullptr);
            _exit(127);
        }
        startedServing = waitUntilServing();
    }
    ~Daemon() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        fs::remove_all(root);
    }

    bool Serving() const { return startedServing; }

    // User plus system CPU time in clock ticks.
    long CpuTicks() const {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; fields >> field; i++) {
            if (i == 14)
                utime = std::stol(field);
            if (i == 15) {
                stime = std::stol(field);
                break;
            }
        }
        return utime + stime;
    }

    long ResidentKiB() const {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0)
                return std::stol(line.substr(6));
        }
        return 0;
    }

private:
    bool waitUntilServing() {
        for (int i = 0; i < 600; i++) {
            LoopbackHttpClient client(QLXD_PORT);
            if (client.Get("/qlxd/version", false))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    fs::path root;
    pid_t pid = -1;
    bool startedServing = false;
};

Daemon& daemon() {
    static Daemon instance;
    return instance;
}

bool daemonReady(benchmark::State& state) {
    if (!privateNetwork.ready) {
        state.SkipWithError("needs root for a private network namespace");
        return false;
    }
    if (!daemon().Serving()) {
        state.SkipWithError("qlxd did not start");
        return false;
    }
    return true;
}

// Runs first, right after start-up: one pass of IDLE_SECONDS with the daemon left alone.
void BM_IdleDaemon(benchmark::State& state) {
    if (!daemonReady(state))
        return;
    double cpuPercent = 0;
    for (auto _ : state) {
        long before = daemon().CpuTicks();
        std::this_thread::sleep_for(std::chrono::seconds(IDLE_SECONDS));
        long used = daemon().CpuTicks() - before;
        cpuPercent = 100.0 * (double)used / (double)sysconf(_SC_CLK_TCK) / IDLE_SECONDS;
    }
    state.counters["idle_cpu_percent"] = cpuPercent;
    state.counters["rss_KiB"] = (double)daemon().ResidentKiB();
}

void getLoop(benchmark::State& state, const char* path) {
    if (!daemonReady(state))
        return;
    LoopbackHttpClient client(QLXD_PORT);
    for (auto _ : state) {
        if (!client.Get(path, true)) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["body_bytes"] = benchmark::Counter((double)client.BodySize(), benchmark::Counter::kAvgThreads);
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

BareHttpServer& bareStatus() {
    static BareHttpServer server(statusBody(), DAEMON_WORKERS, MHD_USE_ITC);
    return server;
}

void BM_BareStatusGet(benchmark::State& state) {
    if (!daemonReady(state))
        return;
    LoopbackHttpClient client(bareStatus().Port());
    for (auto _ : state) {
        if (!client.Get("/qlxd/status", true)) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_VersionGet(benchmark::State& state) {
    getLoop(state, "/qlxd/version");
}

void BM_RssAfterLoad(benchmark::State& state) {
    if (!daemonReady(state))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(daemon().ResidentKiB());
    state.counters["rss_KiB"] = (double)daemon().ResidentKiB();
}

} // namespace

BENCHMARK(BM_IdleDaemon)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StatusGet)->Threads(1)->Threads(4)->Threads(10)->UseRealTime();
BENCHMARK(BM_BareStatusGet)->Threads(10)->UseRealTime();
BENCHMARK(BM_VersionGet)->Threads(1)->Threads(4)->Threads(10)->UseRealTime();
BENCHMARK(BM_RssAfterLoad)->Iterations(1);
