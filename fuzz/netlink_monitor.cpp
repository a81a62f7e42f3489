// Arbitrary bytes as one netlink datagram from the kernel to the network monitor: message headers and lengths,
// link and address messages and their attributes, and the callbacks they reach.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzInstall.h"
#include "NetworkMonitor.h"

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    SilenceFuzzLog();
    NetworkMonitor::INSTANCE.registerCallback([](NetworkMonitor::NetEventType type, int, const std::string& name) {
        if (type < NetworkMonitor::NEW_LINK || type > NetworkMonitor::DEL_ADDR || name.size() > 256)
            abort();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> datagram(data, data + size);
    datagram.shrink_to_fit();
    NetworkMonitor::INSTANCE.processDatagram(datagram.data(), datagram.size());
    return 0;
}
