#include "ArtNetSocket.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <unistd.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <sys/socket.h>

#include "ReceiveBatch.h"
#include "Warnings.h"
#include "common.h"
#include "log.h"
#include "qlx-version.h"
#include "settings.h"

namespace {

// Written on the main thread, read by the channel-output thread and the sender workers.
std::atomic<int> artnetSock{-1};
std::mutex createLock;
// After a failed open a running output waits this long before it tries again, so a port held by another program
// costs one error line and one timed warning, not one per frame.
constexpr int64_t RETRY_AFTER_MS = 60000;
int64_t nextAttemptMs = 0; // guarded by createLock
// Changed on the main thread only, during set-up and shutdown.
std::map<int, ArtNetOpcodeHandler> ArtNetOpcodeHandlers;

const char ARTNET_ID[8] = {'A', 'r', 't', '-', 'N', 'e', 't', 0};

// Changed on the main thread only, where the poll handler runs.
std::vector<ArtPollReplyPorts> pollReplyPorts;

constexpr int ARTNET_MAX_PORT_ADDRESS = 0x7FFF;
constexpr size_t ARTNET_MAX_BIND_INDEX = 255;
constexpr uint8_t PORT_TYPE_DMX_OUTPUT = 0x80; // the port outputs DMX512 from Art-Net data
constexpr uint8_t STATUS2_15_BIT_ADDRESSES = 0x08;

int failSocket(int s, const char* format, bool fatal) {
    int err = errno;
    LogErr(QLXLogger::INSTANCE.E131Bridge, format, strerror(err));
    if (s >= 0)
        close(s);
    if (fatal)
        exit(1);
    WarningHolder::AddWarningTimeout("ArtNet: could not open the Art-Net socket on port 6454", 60);
    return -1;
}

int openArtNetSocket(bool fatal) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0)
        return failSocket(s, "ArtNet socket failed: %s\n", fatal);
    int one = 1;
    int size = ReceiveBatch::SOCKET_BUFFER_BYTES;
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one));
    setsockopt(s, SOL_SOCKET, SO_NO_CHECK, &one, sizeof(one));
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(ARTNET_PORT);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0)
        return failSocket(s, "ArtNet bind failed: %s\n", fatal);
    return s;
}

void copyName(uint8_t* field, size_t size, const std::string& name) {
    memcpy(field, name.data(), std::min(name.size(), size - 1));
}

} // namespace

int CreateArtNetSocket(bool fatal) {
    std::lock_guard<std::mutex> lock(createLock);
    if (artnetSock >= 0)
        return artnetSock;
    if (!fatal && GetTimeMS() < nextAttemptMs)
        return -1;
    artnetSock = openArtNetSocket(fatal);
    if (artnetSock < 0)
        nextAttemptMs = GetTimeMS() + RETRY_AFTER_MS;
    return artnetSock;
}

int ArtNetSocketDescriptor() {
    return artnetSock;
}

void CloseArtNetSocket() {
    std::lock_guard<std::mutex> lock(createLock);
    if (artnetSock >= 0)
        close(artnetSock);
    artnetSock = -1;
    nextAttemptMs = 0;
    ArtNetOpcodeHandlers.clear();
    pollReplyPorts.clear();
}

void AddArtNetOpcodeHandler(int opcode, ArtNetOpcodeHandler handler) {
    ArtNetOpcodeHandlers[opcode] = std::move(handler);
}

void RemoveArtNetOpcodeHandler(int opcode) {
    ArtNetOpcodeHandlers.erase(opcode);
}

bool DispatchArtNetPacket(unsigned char* packet, size_t length, long long receiveTimeMs) {
    if (length < 12 || memcmp(packet, ARTNET_ID, sizeof(ARTNET_ID)) != 0 || packet[11] != 14)
        return false;
    auto it = ArtNetOpcodeHandlers.find(packet[8] | (packet[9] << 8));
    return it != ArtNetOpcodeHandlers.end() && it->second(packet, length, receiveTimeMs);
}

bool Bridge_ReceiveArtNetData() {
    return ReceiveBatch::INSTANCE.drain(artnetSock, DispatchArtNetPacket);
}

bool Bridge_HandleArtNetSync(unsigned char*, size_t, long long) {
    return true;
}

std::vector<ArtPollReplyPorts> GroupArtPollReplyPorts(const std::vector<int>& portAddresses) {
    std::vector<int> sorted;
    for (int a : portAddresses)
        if (a >= 0 && a <= ARTNET_MAX_PORT_ADDRESS)
            sorted.push_back(a);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<ArtPollReplyPorts> groups;
    for (int a : sorted) {
        if (groups.empty() || groups.back().size() == 4 || (groups.back().front() >> 4) != (a >> 4)) {
            if (groups.size() == ARTNET_MAX_BIND_INDEX)
                break;
            groups.emplace_back();
        }
        groups.back().push_back((uint16_t)a);
    }
    return groups;
}

void SetArtPollReplyUniverses(const std::vector<int>& portAddresses) {
    pollReplyPorts = GroupArtPollReplyPorts(portAddresses);
}

void BuildArtPollReply(uint8_t* reply, in_addr_t address, const std::string& hostName, const ArtPollReplyPorts& ports,
                       uint8_t bindIndex) {
    memset(reply, 0, ARTNET_POLL_REPLY_LEN);
    memcpy(reply, ARTNET_ID, sizeof(ARTNET_ID));
    reply[8] = ARTNET_OPCODE_POLL_REPLY & 0xFF;
    reply[9] = ARTNET_OPCODE_POLL_REPLY >> 8;
    memcpy(reply + 10, &address, 4);
    reply[14] = ARTNET_PORT & 0xFF;
    reply[15] = ARTNET_PORT >> 8;
    reply[16] = static_cast<uint8_t>(getQLXMajorVersion());
    reply[17] = static_cast<uint8_t>(getQLXMinorVersion());
    std::string name = hostName.empty() ? "QLX" : hostName;
    copyName(reply + 26, 18, name);
    copyName(reply + 44, 64, name);
    if (ports.empty()) {
        reply[173] = 4;
        memset(reply + 174, 0xC0, 4);
        return;
    }
    // Net and Sub-Net are the reply's; each port adds the low four bits of its address. SwOut carries the Sub-Net in
    // its high nibble as well: readers that mask it see the same universe, and consoles that compare the whole byte
    // with their own Sub-Net and universe (OLA) would otherwise send nothing to a Sub-Net other than 0.
    reply[18] = (uint8_t)(ports.front() >> 8);
    reply[19] = (uint8_t)((ports.front() >> 4) & 0x0F);
    reply[173] = (uint8_t)ports.size();
    for (size_t i = 0; i < ports.size(); i++) {
        reply[174 + i] = PORT_TYPE_DMX_OUTPUT;
        reply[190 + i] = (uint8_t)(ports[i] & 0xFF);
    }
    memcpy(reply + 207, &address, 4);
    reply[211] = bindIndex;
    reply[212] = STATUS2_15_BIT_ADDRESSES;
}

bool Bridge_HandleArtNetPoll(unsigned char* packet, size_t, long long) {
    if (packet[8] != 0x00 || packet[9] != 0x20)
        return false;
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
        return false;
    uint8_t reply[ARTNET_POLL_REPLY_LEN];
    std::string hostName = getSetting("HostName", "");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(ARTNET_PORT);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    for (ifaddrs* i = interfaces; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || startsWith(i->ifa_name, "lo") ||
            startsWith(i->ifa_name, "usb"))
            continue;
        in_addr_t address = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        // One reply names at most four universes: a node with more answers as several bound to one address.
        size_t replies = std::max<size_t>(pollReplyPorts.size(), 1);
        for (size_t r = 0; r < replies; r++) {
            BuildArtPollReply(reply, address, hostName,
                              pollReplyPorts.empty() ? ArtPollReplyPorts() : pollReplyPorts[r], (uint8_t)(r + 1));
            sendto(artnetSock, reply, sizeof(reply), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        }
    }
    freeifaddrs(interfaces);
    return false;
}
