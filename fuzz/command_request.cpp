// Requests of the local command socket: every field and number the commands read.
#include <cstddef>
#include <cstdint>

#include "LegacyCommandRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LegacyCommandRequest request(reinterpret_cast<const char*>(data), size);
    if (request.Name().size() > LegacyCommandRequest::MAX_NAME_LENGTH)
        __builtin_trap();
    size_t total = request.Rest().size();
    // One past the last field reads as absent.
    for (size_t i = 0; i <= request.FieldCount(); i++)
        total += request.Field(i).size() + (size_t)request.Number(i);
    // Keeps the reads from being optimised away.
    __asm__ volatile("" : : "r"(total));
    return 0;
}
