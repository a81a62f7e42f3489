#pragma once

// Counts the allocations of the whole program, so a benchmark can report allocations per frame. Include it in
// exactly one file of a benchmark program: it replaces malloc, so what the default operator new, libc and the
// libraries (zstd among them) allocate is counted alike; each call of malloc, calloc or realloc is one allocation.
// Aligned allocations (posix_memalign, aligned_alloc, aligned operator new) still go to glibc uncounted. A sanitizer
// build keeps its own allocator and counts nothing.
#include <atomic>
#include <cstddef>

inline std::atomic<long long> allocationCount{0};

inline long long Allocations() {
    return allocationCount.load(std::memory_order_relaxed);
}

#ifndef __SANITIZE_ADDRESS__
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);

void* malloc(size_t size) noexcept {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) noexcept {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}

// glibc wants free replaced together with malloc, calloc and realloc.
void free(void* p) noexcept {
    __libc_free(p);
}
}
#endif
