#include "e131bridge.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <vector>

#include "ArtNetSocket.h"
#include "BridgePackets.h"
#include "ReceiveBatch.h"
#include "SafeJson.h"
#include "Sequence.h"
#include "Warnings.h"
#include "common.h"
#include "jsonutils.h"
#include "log.h"
#include "netutils.h"
#include "settings.h"

namespace {

constexpr int E131_PORT = 5568;
constexpr int DDP_PORT = 4048;
constexpr int MAX_UNIVERSE_SIZE = 512;
constexpr int UNIVERSE_CACHE_SIZE = 65536;
constexpr int NOT_LOOKED_UP = 0xFFFFFF;
constexpr int WARNING_SECONDS = 30;

// Statistics are written by the main loop and read and reset by HTTP threads: whole-word relaxed access.
using Counter = std::atomic<uint32_t>;

void bump(Counter& c, uint32_t n = 1) {
    c.store(c.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

uint32_t read(const Counter& c) {
    return c.load(std::memory_order_relaxed);
}

struct UniverseEntry {
    int active = 0;
    int universe = 0;
    int size = 0;
    int startAddress = 0;
    int type = 0;
    std::string unicastAddress;
    Counter bytesReceived{0};
    Counter packetsReceived{0};
    Counter errors{0};
    Counter lastSequenceNumber{0};
    int priority = 0;
};

enum UniverseType { E131_MULTICAST = 0, E131_UNICAST = 1, ARTNET_BROADCAST = 2, ARTNET_UNICAST = 3 };

// Entries never move once added, so their counters can be read while the table stands.
std::deque<UniverseEntry> InputUniverses;
int InputUniverseCount = 0;
std::vector<int> UniverseCache(UNIVERSE_CACHE_SIZE, NOT_LOOKED_UP);
UniverseEntry unknownUniverse;
int64_t expireOffSet = 1000;
std::atomic<int64_t> last_packet_time{GetTimeMS()};
std::atomic<bool> bridgeDataReceived{false};
Counter e131SyncPackets{0};
Counter e131Errors{0};
Counter ddpPacketsReceived{0};
Counter ddpErrors{0};
uint32_t ddpLastSequence = 0; // main loop only
Counter ddpMinChannel{0x0FFFFFFF};
Counter ddpMaxChannel{0};
std::atomic<uint64_t> ddpBytesReceived{0};
int bridgeSock = -1;
int ddpSock = -1;

[[noreturn]] void socketFailure(const char* format) {
    LogErr(QLXLogger::INSTANCE.E131Bridge, format, strerror(errno));
    exit(1);
}

int openUdpSocket(int port, const char* socketError, const char* bindError) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    if (s < 0)
        socketFailure(socketError);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0)
        socketFailure(bindError);
    int size = ReceiveBatch::SOCKET_BUFFER_BYTES;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    return s;
}

void addEntries(const Json::Value& u) {
    int active = intOf(memberOf(u, "active"), 0);
    int type = intOf(memberOf(u, "type"), 0);
    if (!active || type < E131_MULTICAST || type > ARTNET_UNICAST)
        return;
    int first = intOf(memberOf(u, "id"), 0);
    int count = intOf(memberOf(u, "universeCount"), 1);
    int start = intOf(memberOf(u, "startChannel"), 1);
    int size = std::clamp(intOf(memberOf(u, "channelCount"), 0), 0, MAX_UNIVERSE_SIZE);
    // The table is bounded by the universe numbers a packet can name.
    count = std::min(count, UNIVERSE_CACHE_SIZE);
    for (int i = 0; i < count; i++) {
        UniverseEntry& e = InputUniverses.emplace_back();
        e.active = active;
        e.universe = first + i;
        e.size = size;
        e.startAddress = (int)std::clamp<int64_t>((int64_t)start + (int64_t)i * size, INT32_MIN, INT32_MAX);
        e.type = type;
        if (type == E131_UNICAST)
            e.unicastAddress = textOf(memberOf(u, "address")).substr(0, 15);
        e.priority = intOf(memberOf(u, "priority"), 0);
        InputUniverseCount++;
    }
}

bool tableHasType(int a, int b) {
    return std::any_of(InputUniverses.begin(), InputUniverses.end(),
                       [&](const UniverseEntry& e) { return e.type == a || e.type == b; });
}

std::vector<int> artNetInputUniverses() {
    std::vector<int> universes;
    for (const auto& e : InputUniverses)
        if (e.type == ARTNET_BROADCAST || e.type == ARTNET_UNICAST)
            universes.push_back(e.universe);
    return universes;
}

void joinGroup(int sock, in_addr group, in_addr interfaceAddress, const char* failure, const char* name) {
    ip_mreq mreq{};
    mreq.imr_multiaddr = group;
    mreq.imr_interface = interfaceAddress;
    if (setsockopt(sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)) < 0)
        LogWarn(QLXLogger::INSTANCE.E131Bridge, failure, name);
}

void joinMulticastGroups() {
    std::vector<std::string> interfaces;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i; i = i->ifa_next)
            if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
                interfaces.push_back(i->ifa_name);
        freeifaddrs(list);
    }
    for (const auto& e : InputUniverses) {
        if (e.type != E131_MULTICAST)
            continue;
        char group[32];
        snprintf(group, sizeof(group), "239.255.%d.%d", (e.universe >> 8) & 0xFF, e.universe & 0xFF);
        LogInfo(QLXLogger::INSTANCE.E131Bridge, "Adding group %s\n", group);
        in_addr groupAddress{};
        inet_pton(AF_INET, group, &groupAddress);
        bool tried = false;
        for (const auto& name : interfaces) {
            char address[16] = {0};
            GetInterfaceAddress(name.c_str(), address, nullptr, nullptr);
            if (strcmp(address, "127.0.0.1") == 0)
                continue;
            tried = true;
            LogDebug(QLXLogger::INSTANCE.E131Bridge, "   Adding interface %s - %s\n", name.c_str(), address);
            in_addr interfaceAddress{};
            inet_pton(AF_INET, address, &interfaceAddress);
            joinGroup(bridgeSock, groupAddress, interfaceAddress,
                      "   Could not setup Multicast Group for interface %s\n", name.c_str());
        }
        if (!tried) {
            LogDebug(QLXLogger::INSTANCE.E131Bridge, "  Binding to default interface\n");
            joinGroup(bridgeSock, groupAddress, in_addr{htonl(INADDR_ANY)}, "   Could not setup Multicast Group\n", "");
        }
    }
}

void openE131Socket() {
    // The result is not needed: without the higher limit only the first groups are joined.
    if (system("sudo sysctl net/ipv4/igmp_max_memberships=512 >/dev/null 2>&1") != 0)
        LogDebug(QLXLogger::INSTANCE.E131Bridge, "Could not raise net.ipv4.igmp_max_memberships\n");
    bridgeSock = openUdpSocket(E131_PORT, "e131bridge socket failed: %s\n", "e131bridge bind failed: %s\n");
    joinMulticastGroups();
}

UniverseEntry* findUniverse(int universe) {
    if (universe < 0 || universe >= UNIVERSE_CACHE_SIZE)
        return nullptr;
    int& cached = UniverseCache[universe];
    if (cached == NOT_LOOKED_UP) {
        for (int i = 0; i < InputUniverseCount; i++) {
            if (InputUniverses[i].universe == universe) {
                cached = i;
                break;
            }
        }
    }
    return cached == NOT_LOOKED_UP ? nullptr : &InputUniverses[cached];
}

// A gap in the sequence numbers counts one error; after 255 both 0 and 1 continue the count.
void checkSequence(UniverseEntry& e, uint8_t sequence) {
    uint32_t last = read(e.lastSequenceNumber);
    if (read(e.packetsReceived) > 0 && sequence != last + 1 && !(last == 255 && sequence <= 1))
        bump(e.errors);
    e.lastSequenceNumber.store(sequence, std::memory_order_relaxed);
}

void storeBridgeData(const uint8_t* data, int64_t start, uint32_t count, long long receiveTimeMs) {
    last_packet_time = receiveTimeMs;
    bridgeDataReceived = true;
    if (start < 0 || start >= QLXD_MAX_CHANNELS || count == 0 || !sequence)
        return;
    count = (uint32_t)std::min<int64_t>(count, QLXD_MAX_CHANNELS - start);
    sequence->SetBridgeData(data, (int)start, (int)count, (uint64_t)(receiveTimeMs + expireOffSet));
}

// Stores a universe's data, at most its configured size; returns the channels stored.
void storeUniverse(UniverseEntry& e, uint8_t sequenceNumber, const uint8_t* data, uint32_t length,
                   long long receiveTimeMs) {
    checkSequence(e, sequenceNumber);
    uint32_t count = std::min<uint32_t>(length, (uint32_t)std::max(e.size, 0));
    bump(e.packetsReceived);
    bump(e.bytesReceived, count);
    storeBridgeData(data, (int64_t)e.startAddress - 1, count, receiveTimeMs);
}

void countIgnored(uint32_t bytes) {
    bump(unknownUniverse.packetsReceived);
    bump(unknownUniverse.bytesReceived, bytes);
}

Json::Value statsRow(const Json::Value& id, const Json::Value& start, const std::string& bytes,
                     const std::string& packets, const std::string& errors) {
    Json::Value row;
    row["id"] = id;
    row["startChannel"] = start;
    row["bytesReceived"] = bytes;
    row["packetsReceived"] = packets;
    row["errors"] = errors;
    return row;
}

} // namespace

bool LoadInputUniversesFromFile() {
    InputUniverseCount = 0;
    InputUniverses.clear();
    std::fill(UniverseCache.begin(), UniverseCache.end(), NOT_LOOKED_UP);
    std::string path = getQLXMediaDir("/config") + "/ci-universes.json";
    LogDebug(QLXLogger::INSTANCE.E131Bridge, "Opening File Now %s\n", path.c_str());
    if (!FileExists(path)) {
        LogErr(QLXLogger::INSTANCE.E131Bridge, "Universe file %s does not exist\n", path.c_str());
        return false;
    }
    Json::Value root;
    if (!LoadJsonFromFile(path, root)) {
        LogErr(QLXLogger::INSTANCE.E131Bridge, "Error parsing %s\n", path.c_str());
        return false;
    }
    const Json::Value& inputs = memberOf(root, "channelInputs");
    if (!inputs.isArray())
        return true;
    for (const auto& input : inputs) {
        if (textOf(memberOf(input, "type")) != "universes" || !intOf(memberOf(input, "enabled"), 0))
            continue;
        if (input.isMember("timeout"))
            expireOffSet = intOf(memberOf(input, "timeout"), (int)expireOffSet);
        const Json::Value& universes = memberOf(input, "universes");
        if (universes.isArray())
            for (const auto& u : universes)
                addEntries(u);
    }
    return true;
}

void InputUniversesPrint() {
    for (const auto& e : InputUniverses)
        LogDebug(QLXLogger::INSTANCE.E131Bridge,
                 e.type <= E131_UNICAST ? "E1.31 Universe: %d:%d:%d:%d:%d  %s\n"
                                        : "ArtNet Universe: %d:%d:%d:%d:%d  %s\n",
                 e.active, e.universe, e.startAddress, e.size, e.type, e.unicastAddress.c_str());
}

bool Bridge_Initialize_Internal() {
    LogExcess(QLXLogger::INSTANCE.E131Bridge, "Bridge_Initialize()\n");
    bool loaded = LoadInputUniversesFromFile();
    bool noFakeBridges = getSettingInt("DisableFakeNetworkBridges", 0) != 0;
    LogInfo(QLXLogger::INSTANCE.E131Bridge, "Universe Count = %d\n", InputUniverseCount);
    InputUniversesPrint();
    // Held while the sockets open, so that none of them becomes descriptor 0, 1 or 2.
    int placeholders[3];
    for (int& p : placeholders)
        p = socket(AF_INET, SOCK_DGRAM, 0);
    if (!noFakeBridges || loaded) {
        ddpSock = openUdpSocket(DDP_PORT, "e131bridge DDP socket failed: %s\n", "e131bridge DDP bind failed: %s\n");
        if (!noFakeBridges || (loaded && tableHasType(E131_MULTICAST, E131_UNICAST)))
            openE131Socket();
    }
    if ((loaded && tableHasType(ARTNET_BROADCAST, ARTNET_UNICAST)) || getSettingInt("ARTNETTimeCodeSync", 0))
        CreateArtNetSocket();
    for (int p : placeholders)
        if (p >= 0)
            close(p);
    return loaded;
}

void Bridge_Initialize(FdCallbackMap& callbacks) {
    bool loaded = Bridge_Initialize_Internal();
    bool noFakeBridges = getSettingInt("DisableFakeNetworkBridges", 0) != 0;
    int artnetSock = ArtNetSocketDescriptor();
    if (loaded) {
        if (bridgeSock > 0)
            callbacks[bridgeSock] = [](int) { return Bridge_ReceiveE131Data(); };
        if (ddpSock > 0)
            callbacks[ddpSock] = [](int) { return Bridge_ReceiveDDPData(); };
        if (artnetSock > 0) {
            AddArtNetOpcodeHandler(ARTNET_OPCODE_DMX, Bridge_StoreArtNetData);
            AddArtNetOpcodeHandler(ARTNET_OPCODE_SYNC, Bridge_HandleArtNetSync);
            AddArtNetOpcodeHandler(ARTNET_OPCODE_POLL, Bridge_HandleArtNetPoll);
            SetArtPollReplyUniverses(artNetInputUniverses());
            callbacks[artnetSock] = [](int) { return Bridge_ReceiveArtNetData(); };
        }
    } else if (!noFakeBridges) {
        if (bridgeSock > 0)
            callbacks[bridgeSock] = [](int fd) { return AddWarningForProtocol(fd, "E1.31"); };
        if (ddpSock > 0)
            callbacks[ddpSock] = [](int fd) { return AddWarningForProtocol(fd, "DDP"); };
    }
}

void Bridge_Shutdown() {
    for (int* s : {&bridgeSock, &ddpSock}) {
        if (*s >= 0)
            close(*s);
        *s = -1;
    }
    CloseArtNetSocket();
}

bool Bridge_ReceiveE131Data() {
    return ReceiveBatch::INSTANCE.drain(bridgeSock, Bridge_StoreData);
}

bool Bridge_ReceiveDDPData() {
    return ReceiveBatch::INSTANCE.drain(ddpSock, Bridge_StoreDDPData);
}

bool Bridge_StoreData(uint8_t* packet, size_t length, long long receiveTimeMs) {
    E131Packet p = ParseE131Packet(packet, length);
    if (p.kind == E131Packet::SYNC) {
        bump(e131SyncPackets);
        return true;
    }
    if (p.kind == E131Packet::ERROR) {
        bump(e131Errors);
        if (p.vector == 8)
            LogDebug(QLXLogger::INSTANCE.E131Bridge, "Unknown e1.31 extended packet type %d\n", p.subVector);
        else
            LogDebug(QLXLogger::INSTANCE.E131Bridge, "Unknown e1.31 packet type %d, start code %d\n", p.vector,
                     p.subVector);
        return false;
    }
    UniverseEntry* e = findUniverse(p.universe);
    if (!e) {
        countIgnored(p.announced);
        LogDebug(QLXLogger::INSTANCE.E131Bridge, "Received e1.31 data packet for unconfigured universe %d\n",
                 p.universe);
        return false;
    }
    storeUniverse(*e, p.sequence, p.data, p.length, receiveTimeMs);
    return false;
}

bool Bridge_StoreArtNetData(uint8_t* packet, size_t length, long long receiveTimeMs) {
    ArtDmxPacket p = ParseArtDmxPacket(packet, length);
    if (!p.valid)
        return false;
    UniverseEntry* e = findUniverse(p.universe);
    if (!e) {
        countIgnored(p.ignoredBytes);
        LogDebug(QLXLogger::INSTANCE.E131Bridge, "Received ArtNet data packet for unconfigured universe %d\n",
                 p.universe);
        return false;
    }
    storeUniverse(*e, p.sequence, p.data, p.length, receiveTimeMs);
    return false;
}

bool Bridge_StoreDDPData(uint8_t* packet, size_t length, long long receiveTimeMs) {
    DDPPacket p = ParseDDPPacket(packet, length, QLXD_MAX_CHANNELS);
    if (p.kind == DDPPacket::OTHER_ID) {
        const char* format = "Unknown packet: %d \n";
        if ((p.flags & 0x02) && p.id == 250)
            format = "Query config packet: %d \n";
        else if ((p.flags & 0x02) && p.id == 251)
            format = "Query status packet: %d \n";
        printf(format, p.id);
        return false;
    }
    if (p.kind == DDPPacket::ERROR) {
        bump(ddpErrors);
        return false;
    }
    bump(ddpPacketsReceived);
    if (p.sequence != 0) {
        if (ddpLastSequence != 0 && p.sequence != ddpLastSequence + 1 && !(ddpLastSequence == 15 && p.sequence == 1))
            bump(ddpErrors);
        ddpLastSequence = p.sequence;
    }
    if (p.length > 0) {
        ddpMinChannel.store(std::min(read(ddpMinChannel), p.offset + 1), std::memory_order_relaxed);
        ddpMaxChannel.store(std::max(read(ddpMaxChannel), p.offset + p.length), std::memory_order_relaxed);
    }
    storeBridgeData(p.data, p.offset, p.length, receiveTimeMs);
    ddpBytesReceived.store(ddpBytesReceived.load(std::memory_order_relaxed) + p.length, std::memory_order_relaxed);
    return p.push;
}

bool AddWarningForProtocol(int sock, const std::string& protocol) {
    std::set<in_addr_t> warned;
    ReceiveBatch& batch = ReceiveBatch::INSTANCE;
    while (int n = batch.receive(sock)) {
        for (int i = 0; i < n; i++) {
            if (protocol == "DDP" && (batch.length(i) < 4 || batch.data(i)[3] != 1))
                continue;
            in_addr from = batch.sender(i).sin_addr;
            if (!warned.insert(from.s_addr).second)
                continue;
            char address[INET_ADDRSTRLEN] = {0};
            inet_ntop(AF_INET, &from, address, sizeof(address));
            std::string text = "Received " + protocol + " data from " + address;
            LogDebug(QLXLogger::INSTANCE.E131Bridge, "%s\n", text.c_str());
            WarningHolder::AddWarningTimeout(text, WARNING_SECONDS);
        }
    }
    return false;
}

Json::Value GetE131UniverseBytesReceived() {
    Json::Value universes(Json::arrayValue);
    auto text = [](uint64_t v) { return std::to_string(v); };
    uint64_t ddpBytes = ddpBytesReceived.load(std::memory_order_relaxed);
    if (ddpBytes > 0) {
        uint32_t lo = read(ddpMinChannel), hi = read(ddpMaxChannel);
        universes.append(statsRow("DDP", hi > lo ? text(lo) + "-" + text(hi) : "-", text(ddpBytes),
                                  text(read(ddpPacketsReceived)), text(read(ddpErrors))));
    }
    for (int i = 0; i < InputUniverseCount; i++) {
        const UniverseEntry& e = InputUniverses[i];
        universes.append(statsRow(e.universe, e.startAddress, text(read(e.bytesReceived)),
                                  text(read(e.packetsReceived)), text(read(e.errors))));
    }
    if (read(e131Errors) > 0)
        universes.append(statsRow("E1.31 Errors", "-", "-", "-", text(read(e131Errors))));
    if (read(unknownUniverse.packetsReceived) > 0)
        universes.append(statsRow("Ignored", "-", text(read(unknownUniverse.bytesReceived)),
                                  text(read(unknownUniverse.packetsReceived)), "-"));
    if (read(e131SyncPackets) > 0)
        universes.append(statsRow("E1.31 Sync", "-", "-", text(read(e131SyncPackets)), "-"));
    Json::Value result;
    result["universes"] = universes;
    return result;
}

void ResetBytesReceived() {
    for (int i = 0; i < InputUniverseCount; i++) {
        UniverseEntry& e = InputUniverses[i];
        for (Counter* c : {&e.bytesReceived, &e.packetsReceived, &e.errors, &e.lastSequenceNumber})
            c->store(0, std::memory_order_relaxed);
    }
    ddpBytesReceived.store(0, std::memory_order_relaxed);
    for (Counter* c : {&ddpPacketsReceived, &ddpErrors, &e131Errors})
        c->store(0, std::memory_order_relaxed);
}

bool HasBridgeData() {
    return bridgeDataReceived;
}

double GetSecondsFromInputPacket() {
    return (double)(GetTimeMS() - last_packet_time) / 1000.0;
}
