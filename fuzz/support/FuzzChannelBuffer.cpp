/*
 * Maps the channel buffer on first use, between two inaccessible pages, and returns that same
 * memory on every call. Whatever one run writes is therefore still there for the next.
 */
#include "FuzzChannelBuffer.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "Sequence.h"

namespace {

uint8_t* makeGuardedBuffer() {
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    const size_t bytes = QLXD_MAX_CHANNELS + QLXD_SPARE_CHANNELS;
    // Rounds up to whole pages: with 4096-byte pages, 5000 bytes take 8192, leaving 3192 of slack.
    const size_t inner = (bytes + page - 1) / page * page;
    auto* base = static_cast<uint8_t*>(
        mmap(nullptr, inner + 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base == MAP_FAILED || mprotect(base, page, PROT_NONE) != 0 ||
        mprotect(base + page + inner, page, PROT_NONE) != 0)
        abort();
    // The buffer's end meets the guard page behind it; the slack before its start is poisoned instead.
    uint8_t* buffer = base + page + inner - bytes;
    ASAN_POISON_MEMORY_REGION(base + page, buffer - (base + page));
    memset(buffer, 0x5a, QLXD_MAX_CHANNELS);
    memset(buffer + QLXD_MAX_CHANNELS, 0, QLXD_SPARE_CHANNELS);
    // Must follow both fills, which would overwrite it.
    buffer[QLXD_ALWAYS_ON_CHANNEL] = 255;
    return buffer;
}

} // namespace

uint8_t* FuzzChannelBuffer() {
    static uint8_t* buffer = makeGuardedBuffer();
    return buffer;
}
