// Test main for programs whose tests need a private installation: the first run places a hard link of itself in
// a throwaway installation and runs that copy, so getQLXDDir and getQLXMediaDir point at temporary folders.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "TargetCommand.h"
#include "ThrowawayInstall.h"

namespace {

const char* IN_INSTALL = "QLX_TEST_IN_INSTALL";

int runInInstall(int argc, char** argv) {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return 1;
    self[n] = '\0';
    ThrowawayInstall install;
    std::string copy = install.AddProgram(self);
    setenv(IN_INSTALL, "1", 1);
    // Fixed paths lead into the real system unless a test gives them a root of its own; a root left in the caller's
    // environment would move them for every test of the program.
    unsetenv("QLX_ROOT");
    std::vector<std::string> command(argv, argv + argc);
    command[0] = copy;
    command = TargetCommand(command);
    std::vector<char*> commandArgv = NullTerminated(command);
    pid_t pid = fork();
    if (pid == 0) {
        execv(commandArgv[0], commandArgv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

int main(int argc, char** argv) {
    if (!getenv(IN_INSTALL))
        return runInInstall(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
