// Watches network-interface events for the integration tests and prints one line per event:
// "event <type> <value> <name>". "ready <pid>" is printed once the socket is watched. Runs until killed.
// netmon_probe addr IFACE [IP] prints the interface's address, netmask, gateway and the interface found for IP.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "NetworkMonitor.h"
#include "netutils.h"

namespace {

int printAddress(int argc, char** argv) {
    char address[16], netmask[16], gateway[16];
    GetInterfaceAddress(argv[2], address, netmask, gateway);
    printf("address %s\nnetmask %s\ngateway %s\n", address, netmask, gateway);
    if (argc > 3)
        printf("interface %s\n", FindInterfaceForIP(argv[3]).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc > 2 && !strcmp(argv[1], "addr"))
        return printAddress(argc, argv);

    FdCallbackMap descriptors;
    NetworkMonitor::INSTANCE.Init(descriptors);
    NetworkMonitor::INSTANCE.registerCallback(
        [](NetworkMonitor::NetEventType type, int value, const std::string& name) {
            printf("event %d %d %s\n", (int)type, value, name.c_str());
        });
    if (descriptors.size() != 1)
        return 1;
    printf("ready %d\n", (int)getpid());
    auto& [fd, handler] = *descriptors.begin();
    for (;;) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, -1) > 0)
            handler(fd);
    }
}
