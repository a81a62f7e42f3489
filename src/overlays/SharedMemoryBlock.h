#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One named POSIX shared-memory object mapped read-write, or private memory standing in for it when the object
// cannot be made. The object is always sized to what the owner asks for before it is mapped, so a stale object of
// another size left by an earlier run can never make a mapping reach past its end.
class SharedMemoryBlock {
public:
    SharedMemoryBlock() = default;
    ~SharedMemoryBlock();
    SharedMemoryBlock(const SharedMemoryBlock&) = delete;
    SharedMemoryBlock& operator=(const SharedMemoryBlock&) = delete;

    // Creates (or opens) and sizes the object, mode 0666, and maps `size` bytes of it (at least `minMapped`).
    // Falls back to private zeroed memory when the object cannot be made or mapped; `isShared` tells which.
    // The name is removed again when the block is released.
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

    std::string objectName;
    uint8_t* mem = nullptr;
    size_t length = 0;
    size_t mappedLength = 0;
    bool shared = false;
    bool owner = false;
};
