#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/types.h>

// One named POSIX shared-memory object mapped read-write, or private memory standing in for it when the object
// cannot be made. The owner always makes a new object of the size it asks for and maps it, so neither a stale object
// of another size left by an earlier run nor another block of the same name, in this process or another, can make
// a mapping reach past its object's end.
class SharedMemoryBlock {
public:
    SharedMemoryBlock() = default;
    ~SharedMemoryBlock();
    SharedMemoryBlock(const SharedMemoryBlock&) = delete;
    SharedMemoryBlock& operator=(const SharedMemoryBlock&) = delete;

    // Creates a new object under the name (replacing whatever the name held), mode 0666, sized `size`, and maps it
    // (at least `minMapped` bytes). Falls back to private zeroed memory when the object cannot be made or mapped;
    // `isShared` tells which. The name is removed again when the block is released, unless another block has
    // taken it over by then.
    bool create(const std::string& name, size_t size, size_t minMapped = 1);
    // Private zeroed memory only.
    bool createPrivate(size_t size, size_t minMapped = 1);
    // Opens an existing object without creating it and maps `size` bytes when the object holds at least that many.
    bool openExisting(const std::string& name, size_t size);
    void release();

    uint8_t* data() const { return mem; }
    size_t size() const { return length; }
    bool isShared() const { return shared; }
    bool isOpen() const { return mem != nullptr; }

private:
    bool mapShared(int fd, size_t mapLength);
    int createObject(const std::string& name, size_t size);
    void unlinkOwnName() const;

    std::string objectName;
    uint8_t* mem = nullptr;
    size_t length = 0;
    size_t mappedLength = 0;
    bool shared = false;
    bool owner = false;
    // Identity of the object this block made, to tell it from a later object under the same name.
    dev_t device = 0;
    ino_t inode = 0;
};
