#pragma once

// A benchmark whose code reads the media directory re-runs itself from a temporary installation: the program
// hard-linked beside links of the build's libqlx libraries, "www/media_root.txt" naming a media directory the caller
// fills. The run goes into a network namespace of its own, with its loopback up, when the program may create one, so
// that fixed ports are free and nothing leaves the machine.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

inline constexpr const char* BENCH_IN_INSTALL = "QLX_BENCH_IN_INSTALL";

inline bool InBenchInstall() {
    return getenv(BENCH_IN_INSTALL) != nullptr;
}

inline bool EnterPrivateLoopback() {
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return up;
}

// Runs the program again inside the installation with the same arguments; its exit status.
inline int RunInBenchInstall(char** argv, const std::string& name,
                             const std::function<void(const std::filesystem::path& media)>& fillMedia) {
    namespace fs = std::filesystem;
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return 1;
    self[n] = '\0';
    fs::path root = fs::temp_directory_path() / ("qlx-bench-" + name + "-" + std::to_string(getpid()));
    fs::create_directories(root / "src");
    fs::create_directories(root / "www");
    fs::create_directories(root / "media" / "config");
    fs::path built = fs::path(self).parent_path().parent_path() / "src";
    for (const auto& entry : fs::directory_iterator(built))
        if (entry.path().filename().string().rfind("libqlx", 0) == 0)
            fs::create_hard_link(entry.path(), root / "src" / entry.path().filename());
    fs::path program = root / "src" / fs::path(self).filename();
    fs::create_hard_link(self, program);
    std::ofstream(root / "www" / "media_root.txt") << (root / "media").string();
    fillMedia(root / "media");
    setenv(BENCH_IN_INSTALL, "1", 1);
    pid_t pid = fork();
    if (pid == 0) {
        EnterPrivateLoopback();
        std::string path = program.string();
        argv[0] = path.data();
        execv(path.c_str(), argv);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    fs::remove_all(root);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
