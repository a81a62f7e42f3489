/*
 * Checks that a shutdown request reaches the handler registered last, and that CloseOpenFiles
 * closes everything above the standard descriptors.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "processutils.h"

TEST(ProcessUtils, ShutdownCallsTheRegisteredHandler) {
    ShutdownQLXD(true); // nothing registered yet: nothing happens

    // Atomic because the handler runs on the thread that asks for the shutdown.
    std::atomic<int> calls{0};
    std::atomic<bool> restart{false};
    RegisterShutdownHandler([&](bool r) {
        calls++;
        restart = r;
    });
    std::thread([] { ShutdownQLXD(true); }).join();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(restart);

    std::atomic<int> replacementCalls{0};
    RegisterShutdownHandler([&](bool) { replacementCalls++; });
    ShutdownQLXD(false);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(replacementCalls, 1);
    // The handler refers to local variables, so it must be unregistered before they go out of
    // scope.
    RegisterShutdownHandler(nullptr);
}

TEST(ProcessUtils, CloseOpenFilesKeepsOnlyStandardDescriptors) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    // A descriptor of 200 or more shows that closing does not stop at the low numbers.
    int high = fcntl(pipeFds[0], F_DUPFD, 200);
    ASSERT_GE(sock, 0);
    ASSERT_GE(high, 200);

    pid_t pid = fork();
    // Done in a child, as the test program would lose its own files. _exit reports the result
    // without running the parent's exit handlers or flushing its copied buffers.
    if (pid == 0) {
        CloseOpenFiles();
        bool closed = true;
        for (int fd : {pipeFds[0], pipeFds[1], sock, high})
            closed = closed && fcntl(fd, F_GETFD) == -1;
        bool standard = fcntl(0, F_GETFD) != -1 && fcntl(1, F_GETFD) != -1 && fcntl(2, F_GETFD) != -1;
        _exit(closed && standard ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {pipeFds[0], pipeFds[1], sock, high})
        close(fd);
}
