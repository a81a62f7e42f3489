// Arbitrary bytes as a received ICMP packet, read as a raw socket delivers it (IP header first) and as a datagram
// socket does; the first four bytes are the identifier and sequence number the reply must carry.
#include <cstdint>
#include <vector>

#include "FuzzInstall.h"
#include "Ping.h"

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    std::vector<uint8_t> packet(data + 4, data + size);
    packet.shrink_to_fit();
    for (bool raw : {true, false})
        PingReplyMatches(packet.data(), packet.size(), data, data + 2, raw);
    return 0;
}
