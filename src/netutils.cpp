/*
 * Looks up IPv4 details of local network interfaces. One lookup goes from an interface name to its
 * address, netmask and gateway: the first two come from ioctl requests on a shared datagram
 * socket, the gateway from the kernel's route table in /proc. The other goes from an address to
 * the interface that holds it, by walking the getifaddrs list.
 */
#include "netutils.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log.h"

namespace {

constexpr size_t DOTTED_SIZE = 16;

// Runs one interface request; the result's address is written as dotted text, or the fallback when it fails.
void queryAddress(int sock, const char* name, unsigned long request, char* out, const char* fallback) {
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    // The copy stops one byte short of the zeroed field, so even a name that is cut stays
    // terminated.
    strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    ifr.ifr_addr.sa_family = AF_INET;
    if (sock < 0 || ioctl(sock, request, &ifr) != 0) {
        snprintf(out, DOTTED_SIZE, "%s", fallback);
        return;
    }
    // SIOCGIFNETMASK fills ifr_netmask, which shares a union with ifr_addr, so one cast serves
    // both requests.
    const struct sockaddr_in* in = reinterpret_cast<const struct sockaddr_in*>(&ifr.ifr_addr);
    inet_ntop(AF_INET, &in->sin_addr, out, DOTTED_SIZE);
}

// The last default route ("00000000" destination) of the interface in /proc/net/route.
void readGateway(const char* name, char* gateway) {
    gateway[0] = '\0';
    FILE* f = fopen("/proc/net/route", "r");
    if (!f)
        return;
    char line[100];
    while (fgets(line, sizeof(line), f)) {
        char* save = nullptr;
        const char* iface = strtok_r(line, " \t", &save);
        const char* destination = strtok_r(nullptr, " \t", &save);
        const char* gw = strtok_r(nullptr, " \t", &save);
        if (!iface || !destination || !gw || strcmp(iface, name) || strcmp(destination, "00000000"))
            continue;
        // The kernel prints the address as a native integer; its bytes in memory are in network order.
        uint32_t value = (uint32_t)strtoul(gw, nullptr, 16);
        struct in_addr addr;
        memcpy(&addr, &value, sizeof(value));
        inet_ntop(AF_INET, &addr, gateway, DOTTED_SIZE);
    }
    fclose(f);
}

} // namespace

int GetInterfaceAddress(const char* interfaceName, char* address, char* netmask, char* gateway) {
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (address)
        queryAddress(sock, interfaceName, SIOCGIFADDR, address, "127.0.0.1");
    if (netmask)
        queryAddress(sock, interfaceName, SIOCGIFNETMASK, netmask, "255.255.255.255");
    if (gateway)
        readGateway(interfaceName, gateway);
    if (sock >= 0)
        close(sock);
    return 0;
}

std::string FindInterfaceForIP(const std::string& address) {
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) == -1) {
        LogErr(QLXLogger::INSTANCE.Settings, "Error getting interfaces list: %s\n", strerror(errno));
        return "";
    }
    std::string found;
    for (struct ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
        // getifaddrs leaves ifa_addr null for an interface without an address.
        if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET)
            continue;
        char host[NI_MAXHOST];
        if (getnameinfo(ifa->ifa_addr, sizeof(struct sockaddr_in), host, sizeof(host), nullptr, 0, NI_NUMERICHOST)) {
            LogErr(QLXLogger::INSTANCE.Settings, "getnameinfo failed\n");
            break;
        }
        if (address == host) {
            found = ifa->ifa_name;
            break;
        }
    }
    freeifaddrs(list);
    return found;
}
