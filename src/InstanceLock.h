#pragma once

#include <sys/types.h>

#include <string>

// One daemon per installation: a second one would send every packet twice and take the first one's command socket.
// The lock is an flock on a file that also names the holder's process; it goes with the process (or its exec).
class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // False when another process holds the lock at path (holder is then its process id, 0 when unknown) or the file
    // cannot be made.
    bool Take(const std::string& path, pid_t& holder);
    // Names this process in the file, again once the daemon has forked into the background.
    void RecordHolder();

private:
    int fd = -1;
};
