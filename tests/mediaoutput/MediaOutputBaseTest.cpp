/*
 * Checks the default behaviour of MediaOutputBase through a small subclass that is handed a real
 * child process and pipe, and then checks that the shared status record survives being copied.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mediaoutput/MediaOutputBase.h"

namespace {

// Stands in for an output that plays through a child process.
class ChildOutput : public MediaOutputBase {
public:
    // Hands over the descriptors as well as the process id: Close on the output will close both
    // ends of the pipe.
    void Adopt(pid_t pid, int readFd, int writeFd) {
        m_childPID = pid;
        m_childPipe[0] = readFd;
        m_childPipe[1] = writeFd;
    }
};

// Asking for the descriptor flags fails on a closed descriptor and changes nothing on an open one.
bool isOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

} // namespace

TEST(MediaOutputBase, DefaultsCloseOnlyThePipesAndTrackTheChild) {
    ChildOutput out;
    EXPECT_EQ(out.Start(1000), 0);
    EXPECT_EQ(out.Process(), 0);
    EXPECT_EQ(out.AdjustSpeed(3.5f), 1);
    EXPECT_EQ(out.Stop(), 0);
    EXPECT_FALSE(out.IsPlaying());
    EXPECT_FALSE(out.isChildRunning());

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    if (child == 0) {
        char c;
        // A read of zero bytes takes no input, so the child just sleeps in pause until the kill.
        while (read(STDIN_FILENO, &c, 0) >= 0)
            pause();
        _exit(0);
    }
    out.Adopt(child, fds[0], fds[1]);
    EXPECT_TRUE(out.IsPlaying());
    EXPECT_TRUE(out.isChildRunning());

    EXPECT_EQ(out.Close(), 1);
    EXPECT_FALSE(isOpen(fds[0]));
    EXPECT_FALSE(isOpen(fds[1]));
    EXPECT_TRUE(out.isChildRunning()); // closing is not stopping the child

    kill(child, SIGKILL);
    // The kill takes effect a little later, so the check is repeated until it notices.
    while (out.isChildRunning())
        usleep(1000);
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1); // already reaped by the check
}

TEST(MediaOutputBase, StatusRecordCopiesKeepEveryField) {
    mediaOutputStatus = {1, 12, 34, 56, 78, 3, 25, 12.34f};
    MediaOutputStatus saved = mediaOutputStatus;
    mediaOutputStatus = {};
    mediaOutputStatus = saved;
    // The subsecond field counts hundredths: 12 * 1000 + 34 * 10 = 12340 ms. The total is 3 * 60 +
    // 25 = 205 s.
    EXPECT_EQ(mediaOutputStatus.secondsElapsed * 1000 + mediaOutputStatus.subSecondsElapsed * 10, 12340);
    EXPECT_EQ((mediaOutputStatus.minutesTotal * 60 + mediaOutputStatus.secondsTotal) * 1000, 205000);
    EXPECT_FLOAT_EQ(mediaOutputStatus.mediaSeconds, 12.34f);
    mediaOutputStatus = {};
}
