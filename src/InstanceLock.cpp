/*
 * Holds an exclusive flock through an open descriptor and writes the holder's process id into the
 * locked file.
 */
#include "InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common.h"

InstanceLock::~InstanceLock() {
    if (fd >= 0)
        close(fd);
}

bool InstanceLock::Take(const std::string& path, pid_t& holder) {
    holder = 0;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // Never through a link: the daemon may run as root.
    int file = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file < 0)
        return false;
    // LOCK_NB makes a lock held elsewhere fail at once instead of waiting.
    if (flock(file, LOCK_EX | LOCK_NB) != 0) {
        char text[24] = {};
        if (pread(file, text, sizeof(text) - 1, 0) > 0)
            holder = (pid_t)strtol(text, nullptr, 10);
        close(file);
        return false;
    }
    fd = file;
    RecordHolder();
    return true;
}

void InstanceLock::RecordHolder() {
    if (fd < 0)
        return;
    std::string text = std::to_string(getpid()) + "\n";
    // Emptying removes a longer earlier id, and the rewind matters on a second call, when the
    // offset stands after the first text.
    if (ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0)
        writeFully(fd, text.data(), text.size());
}
