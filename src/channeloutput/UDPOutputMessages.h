#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

class UDPOutputData;

// The sockets of one send key, used in turn; -1 marks an entry to be replaced by a new socket.
struct SendSocketInfo {
    std::vector<int> sockets;
    int errCount = 0;
    int nextIndex = 0;
};

// The packets of one frame and the sockets they leave through, both by send key.
class UDPOutputMessages {
public:
    // Send keys that are not destination addresses.
    static constexpr uint32_t MULTICAST_KEY = 1;
    static constexpr uint32_t ARTNET_KEY = 6454;
    static constexpr uint32_t LOCAL_KEY = 0xFFFFFFFE;
    static constexpr uint32_t BROADCAST_KEY = 0xFFFFFFFF;

    using MessageList = std::vector<mmsghdr>;

    UDPOutputMessages() = default;
    UDPOutputMessages(const UDPOutputMessages&) = delete;
    UDPOutputMessages& operator=(const UDPOutputMessages&) = delete;
    ~UDPOutputMessages();

    MessageList& GetMessages(uint32_t key) { return messages[key]; }
    // Appends one packet to the key's list. A destination that numbers its packets names itself as the owner and
    // the packet's index: it takes the number only once the packet has gone out (PacketsSent).
    void Add(uint32_t key, sockaddr_in* name, iovec* iov, size_t iovCount, unsigned int length,
             UDPOutputData* owner = nullptr, int packet = 0);
    // The first count packets of the key's list went out: their owners are told.
    void PacketsSent(uint32_t key, int count);

    int GetSocket(uint32_t key);
    void ForceSocket(uint32_t key, int descriptor);
    SendSocketInfo* FindSocketInfo(uint32_t key);
    bool HasSocket(uint32_t key) const;
    SendSocketInfo& GetOrCreateSocketInfo(uint32_t key);
    bool HasSockets() const { return !sockets.empty(); }
    // While the interface has no address no socket may be opened or used: frames are prepared but go nowhere.
    bool NetworkUp() const { return networkUp; }
    void SetNetworkUp(bool up) { networkUp = up; }

    void clearMessages();
    void clearSockets();

    std::map<uint32_t, MessageList>& AllMessages() { return messages; }

private:
    void closeSockets(uint32_t key, SendSocketInfo& info);

    struct PacketOwner {
        UDPOutputData* owner;
        int packet;
    };

    std::map<uint32_t, MessageList> messages;
    // Beside each key's list, entry for entry; only read while sending, so workers of different keys share it.
    std::map<uint32_t, std::vector<PacketOwner>> owners;
    std::map<uint32_t, std::unique_ptr<SendSocketInfo>> sockets;
    bool networkUp = false;
};
