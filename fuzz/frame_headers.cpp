// Arbitrary bytes as the payload of a sequence file's "FC" (first byte even) or "FE" (odd) header: entry counts,
// names and frame ranges, every read checked against the payload's end.
#include <cstdint>
#include <vector>

#include "FuzzInstall.h"
#include "SequenceFrameHeaders.h"

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    SilenceFuzzLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // An exact-size copy, so a read past the payload's end is caught.
    std::vector<uint8_t> payload(data + 1, data + size);
    payload.shrink_to_fit();
    FrameNameMap atStart, atEnd;
    bool parsed = ParseFrameNamesHeader(payload, (data[0] & 1) == 0, atStart, atEnd);
    // A refused payload adds nothing.
    if (!parsed && (!atStart.empty() || !atEnd.empty()))
        abort();
    return 0;
}
