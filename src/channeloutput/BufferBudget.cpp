/*
 * Multiplies configured sizes into a byte count and tells whether that count fits the budget, so
 * that a caller can refuse a layout before it allocates anything.
 */
#include "channeloutput/BufferBudget.h"

#include "Warnings.h"
#include "log.h"

bool FitsBufferBudget(const std::string& what, uint64_t bytes) {
    if (bytes <= OUTPUT_BUFFER_BUDGET)
        return true;
    constexpr uint64_t MB = 1024 * 1024;
    // Rounded up to whole megabytes: one byte over the budget reads as 257 MB, not 256.
    std::string text = what + " would need " + std::to_string((bytes + MB - 1) / MB) +
                       " MB of buffers, more than the " + std::to_string(OUTPUT_BUFFER_BUDGET / MB) +
                       " MB an output may use: not started";
    LogErr(QLXLogger::INSTANCE.ChannelOut, "%s\n", text.c_str());
    WarningHolder::AddWarning(text);
    return false;
}

uint64_t BufferBytes(std::initializer_list<int64_t> factors) {
    uint64_t bytes = 1;
    for (int64_t f : factors) {
        // A factor of 0 or less makes the whole product 0, unless an earlier overflow has already
        // returned.
        if (f <= 0)
            return 0;
        if (__builtin_mul_overflow(bytes, (uint64_t)f, &bytes))
            return UINT64_MAX;
    }
    return bytes;
}
