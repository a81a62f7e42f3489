#pragma once

// Counts every allocation of the program through malloc (operator new included, which glibc's libstdc++ builds on):
// include it in exactly one file of a benchmark program. The counter shows what a hot path allocates per frame.
#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
}

inline std::atomic<uint64_t>& AllocationCount() {
    static std::atomic<uint64_t> count{0};
    return count;
}

extern "C" void* malloc(size_t size) {
    AllocationCount().fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size) {
    AllocationCount().fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* p, size_t size) {
    AllocationCount().fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}

// Allocations made while it lives, divided by the frames the caller reports.
class AllocationsPerFrame {
public:
    AllocationsPerFrame() : start(AllocationCount().load()) {}
    double per(uint64_t frames) const { return frames ? double(AllocationCount().load() - start) / double(frames) : 0; }

private:
    uint64_t start;
};
