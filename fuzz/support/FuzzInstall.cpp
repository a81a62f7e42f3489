/*
 * Runs the target inside a temporary directory tree by starting it a second time. The outer
 * process enters its namespaces, builds the tree, forks and waits; the child inherits the
 * namespaces and executes a copy of the program placed in the tree. An environment variable
 * carries the root to that copy, where it marks the installation as entered and serves as the base
 * of the path helpers.
 */
#include "FuzzInstall.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "log.h"

namespace fs = std::filesystem;

namespace {

const char* const INSTALL_VARIABLE = "QLX_FUZZ_INSTALL";

// Leaves with _exit, so neither the outer process nor a child whose exec failed runs exit handlers
// or static destructors.
[[noreturn]] void fail(const std::string& what) {
    fprintf(stderr, "fuzz installation: %s: %s\n", what.c_str(), strerror(errno));
    _exit(2);
}

// Shared memory of its own: overlay models keep their pixels in blocks named after the model, and a run beside this
// one (another fuzz worker, a test) that sized a block of the same name differently would cut it under this run's
// mapping.
void isolateSharedMemory() {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("qlx-fuzz-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        fail("can't give the run shared memory of its own");
}

} // namespace

// A namespace of its own, so that addresses and names from inputs reach nothing; its loopback is brought up for the
// targets that talk to themselves.
void IsolateFuzzNetwork() {
    // Without the privilege to make a network namespace alone, a user namespace made in the same
    // call grants it.
    if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        fail("can't enter a network namespace of its own");
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    strcpy(request.ifr_name, "lo");
    if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &request) != 0)
        fail("can't read the loopback interface");
    // The request sets the whole flag word, so IFF_UP is added to the flags just read.
    request.ifr_flags |= IFF_UP;
    if (ioctl(fd, SIOCSIFFLAGS, &request) != 0)
        fail("can't bring the loopback interface up");
    close(fd);
}

namespace {

std::string createInstallation() {
    char root[] = "/tmp/qlx-fuzz-XXXXXX";
    if (!mkdtemp(root))
        fail("mkdtemp");
    fs::path dir(root);
    for (const char* sub : {"src", "www", "system", "media/config", "media/playlists", "media/sequences", "media/music",
                            "media/scripts", "media/events", "media/plugins", "media/logs", "media/upload"})
        fs::create_directories(dir / sub);
    // The copy's result is not checked: a build without settings.json still gets an installation.
    std::error_code ec;
    fs::copy_file(std::string(QLX_BUILD_DIR) + "/www/settings.json", dir / "www/settings.json", ec);
    WriteFuzzFile((dir / "www/media_root.txt").string(), (dir / "media").string());
    return dir.string();
}

std::string placeProgram(const std::string& root) {
    char self[PATH_MAX];
    // readlink writes no terminator, so one byte of the buffer is held back for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        fail("readlink /proc/self/exe");
    self[n] = '\0';
    fs::path copy = fs::path(root) / "src" / fs::path(self).filename();
    std::error_code ec;
    // A hard link can't cross file systems, for example when /tmp is a tmpfs; then the file is
    // copied. The copy overwrites ec, so the last check fails only if both ways failed.
    fs::create_hard_link(self, copy, ec);
    if (ec)
        fs::copy_file(self, copy, ec);
    if (ec)
        fail("can't place the program in the installation");
    return copy.string();
}

// Stays -1 until the fork. The handler must not pass that value on, since kill(-1, ...) signals
// every process the caller may signal.
pid_t runningCopy = -1;

// Stopping the outer process stops the copy it waits for, which cleans up after itself.
void forwardSignal(int signal) {
    if (runningCopy > 0)
        kill(runningCopy, signal);
}

int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // A signal that was forwarded can interrupt the wait while the copy is still running, so
        // EINTR means wait again.
        if (errno != EINTR)
            return 2;
    }
    // Follows the shell's convention: a copy that exits with 1 gives 1, one killed by SIGABRT (6)
    // gives 128 + 6 = 134.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

void EnterFuzzInstallation(char** argv) {
    if (getenv(INSTALL_VARIABLE))
        return;
    // Comes before the mounts: if a user namespace was needed, it also supplies the capability
    // they require.
    IsolateFuzzNetwork();
    isolateSharedMemory();
    std::string root = createInstallation();
    std::string copy = placeProgram(root);
    setenv(INSTALL_VARIABLE, root.c_str(), 1);
    setenv("QLX_ROOT", (root + "/system").c_str(), 1);
    pid_t pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        // A program that starts itself again from argv[0] then finds the copy, not the file in the
        // build tree.
        argv[0] = copy.data();
        execv(copy.c_str(), argv);
        fail("exec " + copy);
    }
    runningCopy = pid;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, forwardSignal);
    int status = waitFor(pid);
    // Takes any removal error, so a leftover folder neither throws nor changes the status handed
    // on.
    std::error_code ec;
    fs::remove_all(root, ec);
    _exit(status);
}

std::string FuzzInstallRoot() {
    const char* root = getenv(INSTALL_VARIABLE);
    return root ? root : "";
}

std::string FuzzMediaPath(const std::string& relative) {
    return FuzzInstallRoot() + "/media/" + relative;
}

std::string FuzzSystemPath(const std::string& relative) {
    return FuzzInstallRoot() + "/system/" + relative;
}

void WriteFuzzFile(const std::string& path, const std::string& contents) {
    fs::path p(path);
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    // Truncation matters between inputs: a shorter one must not keep the tail of the one before.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), (std::streamsize)contents.size());
}

void RemoveFuzzFile(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

void SilenceFuzzLog() {
    SetLogFile("/dev/null", false);
    QLXLogger::INSTANCE.SetAllLevel(LOG_DEBUG);
}
