#pragma once

// qlxd in a temporary installation of hard links to this build's programs, removed when the object goes. The
// caller writes the media directory's show before the daemon starts. Its HTTP port is fixed, so a benchmark runs
// it inside the network namespace of BenchNetwork.h.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "LoopbackHttpClient.h"

// User plus system CPU time of a process, every thread of it, in nanoseconds; 0 when it cannot be read.
inline int64_t ProcessCpuNanoseconds(pid_t pid) {
    clockid_t clock;
    timespec used{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0)
        return 0;
    return (int64_t)used.tv_sec * 1000000000 + used.tv_nsec;
}

class BenchDaemon {
public:
    static constexpr uint16_t PORT = 32322;

    explicit BenchDaemon(const std::function<void(const std::filesystem::path& media)>& writeShow)
        : root(std::filesystem::temp_directory_path() / ("qlxd-bench-" + std::to_string(getpid()))) {
        namespace fs = std::filesystem;
        fs::create_directories(root / "src");
        for (const char* file :
             {"src/qlxd", "src/libqlx.so", "src/libqlx-udp.so", "src/libqlx-media.so", "src/libqlx-image.so",
              "src/libqlx-framebuffer.so", "src/libqlx-co-UDPOutput.so", "www/settings.json"}) {
            fs::create_directories((root / file).parent_path());
            fs::create_hard_link(fs::path(QLX_BUILD_DIR) / file, root / file);
        }
        WriteFile(root / "www/media_root.txt", (root / "media").string());
        WriteFile(root / "media/settings", "ShareCrashData = \"0\"\nDisableFakeNetworkBridges = \"1\"\n");
        writeShow(root / "media");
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
    ~BenchDaemon() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        std::filesystem::remove_all(root);
    }
    BenchDaemon(const BenchDaemon&) = delete;
    BenchDaemon& operator=(const BenchDaemon&) = delete;

    static void WriteFile(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    bool Serving() const { return startedServing; }

    // A GET answered 200.
    bool Get(const std::string& path) const {
        LoopbackHttpClient client(PORT);
        return client.Get(path, false);
    }

    int64_t CpuNanoseconds() const { return ProcessCpuNanoseconds(pid); }

    // Context switches of every thread, voluntary and not: each is a wake-up of a sleeping or preempted thread.
    long ContextSwitches() const {
        long total = 0;
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
            std::ifstream status(task.path() / "status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                    total += std::stol(line.substr(line.find(':') + 1));
            }
        }
        return total;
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
    bool waitUntilServing() const {
        for (int i = 0; i < 600; i++) {
            if (Get("/qlxd/version"))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::filesystem::path root;
    pid_t pid = -1;
    bool startedServing = false;
};
