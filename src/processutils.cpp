#include "processutils.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace {

// Registered once while the daemon starts, before any thread or signal handler calls it; a signal handler could
// not take a lock to read it anyway.
std::function<void(bool)> SHUTDOWN_HOOK;

} // namespace

void RegisterShutdownHandler(const std::function<void(bool restart)>& handler) {
    SHUTDOWN_HOOK = handler;
}

void ShutdownQLXD(bool restart) {
    if (SHUTDOWN_HOOK)
        SHUTDOWN_HOOK(restart);
}

std::vector<char*> ExecPointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& t : texts)
        pointers.push_back(t.data());
    pointers.push_back(nullptr);
    return pointers;
}

void CloseOpenFiles() {
    // One system call where the kernel has it; walking a large descriptor limit one by one takes long.
    if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0)
        return;
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    for (rlim_t fd = 3; fd < limit.rlim_cur; fd++) {
        if (fcntl((int)fd, F_GETFD) != -1)
            close((int)fd);
    }
}

pid_t ForkChild() {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t pid = fork();
    if (pid == 0) {
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        for (int signal = 1; signal < NSIG; signal++)
            sigaction(signal, &action, nullptr); // SIGKILL, SIGSTOP and the reserved ones refuse: nothing to undo
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        return 0;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return pid;
}
