#pragma once

// Counts the allocations of the whole program, so a benchmark can report allocations per frame. Include it in
// exactly one file of a benchmark program: it replaces the global operator new.
#include <atomic>
#include <cstdlib>
#include <new>

inline std::atomic<long long> allocationCount{0};

inline long long Allocations() {
    return allocationCount.load(std::memory_order_relaxed);
}

void* operator new(std::size_t size) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
