#include "overlays/SharedMemoryBlock.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log.h"

SharedMemoryBlock::~SharedMemoryBlock() {
    release();
}

bool SharedMemoryBlock::mapShared(int fd, size_t mapLength) {
    void* p = mmap(nullptr, mapLength, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED)
        return false;
    mem = static_cast<uint8_t*>(p);
    mappedLength = mapLength;
    shared = true;
    return true;
}

bool SharedMemoryBlock::create(const std::string& name, size_t size, size_t minMapped) {
    release();
    objectName = name;
    length = size;
    size_t mapLength = std::max(size, minMapped);
    int fd = shm_open(name.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
        LogWarn(QLXLogger::INSTANCE.ChannelOut, "Could not create shared memory block for %s:  %s\n", name.c_str(),
                strerror(errno));
    } else {
        // Other users' tools write into the blocks too, whatever the daemon's umask.
        fchmod(fd, 0666);
        if (ftruncate(fd, (off_t)size) != 0) {
            // A stale block that cannot be resized: start it afresh.
            close(fd);
            shm_unlink(name.c_str());
            fd = shm_open(name.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
            if (fd >= 0 && ftruncate(fd, (off_t)size) != 0) {
                close(fd);
                fd = -1;
            }
        }
        if (fd >= 0 && mapShared(fd, mapLength)) {
            owner = true;
            return true;
        }
        shm_unlink(name.c_str());
    }
    return createPrivate(size, minMapped);
}

bool SharedMemoryBlock::createPrivate(size_t size, size_t minMapped) {
    release();
    length = size;
    mappedLength = std::max(size, minMapped);
    mem = static_cast<uint8_t*>(calloc(mappedLength, 1));
    return mem != nullptr;
}

bool SharedMemoryBlock::openExisting(const std::string& name, size_t size) {
    release();
    int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || (size_t)st.st_size < size || size == 0) {
        close(fd);
        return false;
    }
    objectName = name;
    length = size;
    return mapShared(fd, size);
}

void SharedMemoryBlock::release() {
    if (!mem)
        return;
    if (shared) {
        munmap(mem, mappedLength);
        if (owner)
            shm_unlink(objectName.c_str());
    } else {
        free(mem);
    }
    mem = nullptr;
    length = mappedLength = 0;
    shared = owner = false;
}
