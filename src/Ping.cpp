/*
 * Resolves a host, sends one ICMP echo request over a socket shared by the whole process, and
 * waits for the matching reply until a deadline. The identifier and sequence bytes that
 * buildRequest writes are the ones PingReplyMatches compares, so the two must change together. The
 * name is resolved before pingLock is taken, so a slow lookup does not hold up other calls.
 */
#include "Ping.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "common.h"

namespace {

constexpr size_t ECHO_SIZE = 64;
constexpr size_t ICMP_HEADER_SIZE = 8;
constexpr size_t IP_HEADER_MIN = 20;
constexpr size_t RECEIVE_SIZE = 192;
constexpr uint8_t ICMP_ECHO_REPLY = 0;
constexpr uint8_t ICMP_ECHO_REQUEST = 8;

// One socket for the whole process, opened by the first call; the lock keeps concurrent calls from taking each
// other's replies.
std::mutex pingLock;
// Stays -1 until a socket opens; a failed open leaves it at -1, so the next call tries again.
int pingSocket = -1;
bool pingSocketIsRaw = false;

// Sums the words as they lie in memory, so the result is copied back without swapping bytes. The
// carry is folded in a loop because one fold can carry again: 0x1FFFF becomes 0x10000 and then 1.
uint16_t internetChecksum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2) {
        uint16_t word;
        memcpy(&word, data + i, 2);
        sum += word;
    }
    if (length & 1)
        sum += data[length - 1];
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint16_t)~sum;
}

bool resolve(const std::string& host, struct sockaddr_in& destination) {
    memset(&destination, 0, sizeof(destination));
    destination.sin_family = AF_INET;
    if (inet_aton(host.c_str(), &destination.sin_addr))
        return true;
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    struct addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
        fprintf(stderr, "unknown host %s\n", host.c_str());
        return false;
    }
    // The address is copied out before the list that holds it is freed.
    destination.sin_addr = reinterpret_cast<struct sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

bool openSocket() {
    if (pingSocket != -1)
        return true;
    pingSocketIsRaw = getuid() == 0;
    pingSocket = socket(AF_INET, (pingSocketIsRaw ? SOCK_RAW : SOCK_DGRAM) | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (pingSocket < 0) {
        perror("socket");
        pingSocket = -1;
        return false;
    }
    return true;
}

void buildRequest(uint8_t* packet, const struct sockaddr_in& destination) {
    memset(packet, 0, ECHO_SIZE);
    packet[0] = ICMP_ECHO_REQUEST;
    uint16_t identifier = (uint16_t)(getpid() & 0xFFFF);
    memcpy(packet + 4, &identifier, 2);
    // The sequence is the last two bytes of the address: one ending in .2.7 gives 2 and 7. This
    // helps tell a late reply from another host apart.
    const uint8_t* addr = reinterpret_cast<const uint8_t*>(&destination.sin_addr);
    packet[6] = addr[2];
    packet[7] = addr[3];
    // The checksum field must still be 0 while the sum is taken, which the memset ensures.
    uint16_t checksum = internetChecksum(packet, ECHO_SIZE);
    memcpy(packet + 2, &checksum, 2);
}

// Waits for the reply; returns the result of ping once one is known.
int awaitReply(const uint8_t* request, int64_t sentAt, int timeoutMs) {
    const int64_t deadline = sentAt + (int64_t)timeoutMs * 1000;
    uint8_t buffer[RECEIVE_SIZE];
    for (;;) {
        // Rounded up, so the last microseconds wait 1 ms instead of spinning with a timeout of 0.
        // A negative timeout would make poll wait forever, hence the clamp.
        int64_t remainingMs = (deadline - GetTime() + 999) / 1000;
        if (remainingMs < 0)
            remainingMs = 0;
        struct pollfd pfd = {pingSocket, POLLIN, 0};
        int ready = poll(&pfd, 1, (int)remainingMs);
        if (ready < 0) {
            perror("select()");
            return -1;
        }
        if (ready == 0)
            return 0;
        ssize_t received = recvfrom(pingSocket, buffer, sizeof(buffer), 0, nullptr, nullptr);
        if (received < 0) {
            perror("recvfrom error");
            return -1;
        }
        size_t minimum = ICMP_HEADER_SIZE + (pingSocketIsRaw ? IP_HEADER_MIN : 0);
        if ((size_t)received < minimum)
            return -1;
        // Packets that do not match, such as other ICMP traffic on a raw socket, are dropped and
        // the wait goes on to the same deadline.
        if (PingReplyMatches(buffer, (size_t)received, request + 4, request + 6, pingSocketIsRaw)) {
            int64_t elapsed = GetTime() - sentAt;
            // 0 already stands for no reply, so a faster round trip is reported as 1.
            return elapsed < 1 ? 1 : (int)elapsed;
        }
    }
}

} // namespace

bool PingReplyMatches(const uint8_t* packet, size_t length, const uint8_t identifier[2], const uint8_t sequence[2],
                      bool rawSocket) {
    size_t offset = 0;
    if (rawSocket) {
        if (length < IP_HEADER_MIN)
            return false;
        // The low four bits give the IP header length in 32-bit words: 0x45 gives 5 words, so the
        // ICMP message starts at byte 20.
        offset = (size_t)(packet[0] & 0x0F) * 4;
        if (offset < IP_HEADER_MIN)
            return false;
    }
    if (length < offset + ICMP_HEADER_SIZE)
        return false;
    const uint8_t* icmp = packet + offset;
    if (icmp[0] != ICMP_ECHO_REPLY)
        return false;
    if (rawSocket && memcmp(icmp + 4, identifier, 2) != 0)
        return false;
    return memcmp(icmp + 6, sequence, 2) == 0;
}

int ping(const std::string& host, int timeoutMs) {
    struct sockaddr_in destination;
    if (!resolve(host, destination))
        return -1;

    std::lock_guard<std::mutex> lock(pingLock);
    if (!openSocket())
        return -1;

    uint8_t request[ECHO_SIZE];
    buildRequest(request, destination);
    int64_t sentAt = GetTime();
    if (sendto(pingSocket, request, sizeof(request), 0, reinterpret_cast<struct sockaddr*>(&destination),
               sizeof(destination)) < 0) {
        perror("sendto error");
    }
    return awaitReply(request, sentAt, timeoutMs);
}
