#pragma once

// An Xvfb server of the program's own on the first free display number, named in DISPLAY while it runs; stopped
// when the object goes, and ended by the kernel should the program die first.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

class OwnXServer {
public:
    OwnXServer() {
        int fds[2];
        if (pipe(fds) < 0)
            return;
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                   "-noreset", (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        char number[16] = {};
        ssize_t n = read(fds[0], number, sizeof(number) - 1);
        close(fds[0]);
        if (n > 0) {
            display = std::string(":") + std::string(number, strcspn(number, "\n"));
            setenv("DISPLAY", display.c_str(), 1);
        }
    }
    ~OwnXServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;
    bool running() const { return !display.empty(); }

private:
    pid_t pid = -1;
    std::string display;
};
