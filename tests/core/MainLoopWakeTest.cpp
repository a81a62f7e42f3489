#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

#include "MainLoopWake.h"
#include "Timers.h"

namespace {

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

} // namespace

// The loop sleeps on the descriptor: another thread's wake must end that sleep, the loop's own must not (it would
// turn without pause while it re-arms its periodic timers), and a drained descriptor sleeps again.
TEST(MainLoopWake, OtherThreadsWakeTheLoopAndItsOwnCallsDoNot) {
    MainLoopWake& wake = MainLoopWake::INSTANCE;
    int fd = wake.Open();
    ASSERT_GE(fd, 0);
    wake.Drain();
    wake.Wake();
    EXPECT_FALSE(readable(fd));
    std::thread([&] { wake.Wake(); }).join();
    EXPECT_TRUE(readable(fd));
    wake.Drain();
    EXPECT_FALSE(readable(fd));
    // A timer added from another thread may be due before the loop's planned wake-up.
    std::thread([] { Timers::INSTANCE.addPeriodicTimer("wake-test", 60000, [] {}); }).join();
    EXPECT_TRUE(readable(fd));
    Timers::INSTANCE.stopPeriodicTimer("wake-test");
    wake.Drain();
    EXPECT_EQ(wake.Open(), fd);
}
