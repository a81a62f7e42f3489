// Arbitrary text as the token layout of a generic UDP output: the first two bytes give the channel count, the rest
// is the "tokens" text. Data segments must stay empty and every index must name one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "channeloutput/GenericUDPLayout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Unknown tokens are reported on standard output; the fuzzer's own report goes to standard error.
    static FILE* quiet = freopen("/dev/null", "w", stdout);
    (void)quiet;
    if (size < 2)
        return 0;
    int channelCount = data[0] | data[1] << 8;
    std::string tokens(reinterpret_cast<const char*>(data + 2), size - 2);
    GenericUDPLayout layout = GenericUDPLayout::Parse(tokens, channelCount);
    for (int d : layout.dataSegments) {
        if (d < 0 || d >= static_cast<int>(layout.segments.size()) || !layout.segments[d].empty())
            abort();
    }
    return 0;
}
