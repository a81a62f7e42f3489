/*
 * An eventfd that other threads write to ends the main loop's epoll wait early, and draining it
 * makes the next wait block again.
 */
#include "MainLoopWake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

MainLoopWake MainLoopWake::INSTANCE;

int MainLoopWake::Open() {
    // Set before fd, which Wake reads first.
    owner = std::this_thread::get_id();
    if (fd < 0)
        fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

void MainLoopWake::Drain() {
    uint64_t count;
    while (read(fd, &count, sizeof(count)) == (ssize_t)sizeof(count)) {
    }
}

void MainLoopWake::Wake() {
    int descriptor = fd;
    if (descriptor < 0 || std::this_thread::get_id() == owner.load())
        return;
    uint64_t one = 1;
    // A full counter already means "wake", so a failed write loses nothing.
    (void)!write(descriptor, &one, sizeof(one));
}
