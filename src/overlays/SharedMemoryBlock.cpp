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

// A fresh object of this block's own. An object someone already maps is never resized: shrinking it under another
// block or process would make their accesses past the new end fault. A name already taken, by a stale object or a
// live one, is unlinked first; whoever still maps the old object keeps it until they unmap it.
int SharedMemoryBlock::createObject(const std::string& name, size_t size) {
    int fd = -1;
    for (int attempt = 0; attempt < 3 && fd < 0; attempt++) {
        fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            break;
        shm_unlink(name.c_str());
    }
    if (fd < 0) {
        LogWarn(QLXLogger::INSTANCE.ChannelOut, "Could not create shared memory block for %s:  %s\n", name.c_str(),
                strerror(errno));
        return -1;
    }
    // Other users' tools write into the blocks too, whatever the daemon's umask.
    fchmod(fd, 0666);
    struct stat st;
    if (ftruncate(fd, (off_t)size) != 0 || fstat(fd, &st) != 0) {
        close(fd);
        shm_unlink(name.c_str());
        return -1;
    }
    device = st.st_dev;
    inode = st.st_ino;
    return fd;
}

bool SharedMemoryBlock::create(const std::string& name, size_t size, size_t minMapped) {
    release();
    objectName = name;
    length = size;
    int fd = createObject(name, size);
    if (fd >= 0) {
        owner = true;
        if (mapShared(fd, std::max(size, minMapped)))
            return true;
        unlinkOwnName();
        owner = false;
    }
    return createPrivate(size, minMapped);
}

// The name is removed only while it still names this block's object: another block may have taken it over since.
void SharedMemoryBlock::unlinkOwnName() const {
    int fd = shm_open(objectName.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return;
    struct stat st;
    const bool ours = fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
    close(fd);
    if (ours)
        shm_unlink(objectName.c_str());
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
    if (fstat(fd, &st) != 0 || (uint64_t)st.st_size < size || size == 0) {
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
            unlinkOwnName();
    } else {
        free(mem);
    }
    mem = nullptr;
    length = mappedLength = 0;
    shared = owner = false;
}
