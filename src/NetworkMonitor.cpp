/*
 * Turns the kernel's netlink messages into callbacks about interfaces and IPv4 addresses. Init
 * opens the socket and puts a handler for it in the descriptor map. When the handler runs, it
 * drains the socket, splits each datagram into messages and decodes them, and the result goes to
 * the registered functions in order of their ids. Nothing here takes a lock, so registration and
 * removal belong on the thread that runs the handler.
 */
#include "NetworkMonitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "log.h"

NetworkMonitor NetworkMonitor::INSTANCE;

namespace {

// recvfrom cuts a longer datagram to this size. The message at the cut then claims more bytes than
// remain, and processDatagram stops there.
constexpr size_t RECEIVE_SIZE = 4096;
constexpr size_t LINK_INDEX_OFFSET = NLMSG_HDRLEN + offsetof(struct ifinfomsg, ifi_index);
constexpr size_t LINK_FLAGS_OFFSET = NLMSG_HDRLEN + offsetof(struct ifinfomsg, ifi_flags);
constexpr size_t ADDR_FAMILY_OFFSET = NLMSG_HDRLEN + offsetof(struct ifaddrmsg, ifa_family);
constexpr size_t ADDR_INDEX_OFFSET = NLMSG_HDRLEN + offsetof(struct ifaddrmsg, ifa_index);

// Copying avoids alignment and aliasing trouble from casting a byte pointer. There is no bounds
// check, so the caller must have checked the length.
template <typename T> T readField(const uint8_t* message, size_t offset) {
    T value;
    memcpy(&value, message + offset, sizeof(value));
    return value;
}

// The interface may already be gone when its message is handled; the callbacks then get an empty
// name.
std::string interfaceName(int index) {
    char name[IF_NAMESIZE + 1] = "";
    if (!if_indextoname((unsigned int)index, name))
        return "";
    return name;
}

} // namespace

NetworkMonitor::~NetworkMonitor() {
    if (netlinkSocket >= 0)
        close(netlinkSocket);
}

void NetworkMonitor::Init(FdCallbackMap& descriptors) {
    netlinkSocket = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (netlinkSocket < 0) {
        LogWarn(QLXLogger::INSTANCE.General, "Could not create NETLINK socket.\n");
        return;
    }
    struct sockaddr_nl address;
    memset(&address, 0, sizeof(address));
    address.nl_family = AF_NETLINK;
    // A netlink address must be unique among sockets of this protocol, so a second one bound to
    // the process id would be refused.
    address.nl_pid = (uint32_t)getpid();
    // Only link and IPv4 address changes are subscribed to.
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (bind(netlinkSocket, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) < 0)
        LogWarn(QLXLogger::INSTANCE.General, "Could not bind NETLINK socket.\n");
    // The handler holds this object's pointer, so the monitor must outlive the map entry.
    descriptors[netlinkSocket] = [this](int fd) { return readSocket(fd); };
}

int NetworkMonitor::registerCallback(const CallbackFunction& callback) {
    // Ids count up from 0 and are not handed out again after a removal, so an old id cannot remove
    // a newer callback.
    int id = nextCallbackId++;
    callbacks[id] = callback;
    return id;
}

void NetworkMonitor::removeCallback(int id) {
    callbacks.erase(id);
}

void NetworkMonitor::callCallbacks(NetEventType type, int value, const std::string& name) {
    // Found afresh each step, so a callback may remove itself or others.
    for (auto it = callbacks.begin(); it != callbacks.end();) {
        // The id is copied first because the callback may erase its own entry. One registered
        // during the round gets a higher id and is called in the same round.
        int id = it->first;
        it->second(type, value, name);
        it = callbacks.upper_bound(id);
    }
}

bool NetworkMonitor::readSocket(int fd) {
    uint8_t buffer[RECEIVE_SIZE];
    for (;;) {
        struct sockaddr_nl sender;
        socklen_t senderLength = sizeof(sender);
        // MSG_DONTWAIT lets the loop empty the socket and then end with an error instead of
        // blocking the caller.
        ssize_t received = recvfrom(fd, buffer, sizeof(buffer), MSG_DONTWAIT,
                                    reinterpret_cast<struct sockaddr*>(&sender), &senderLength);
        if (received <= 0)
            break;
        // Only the kernel reports link and address changes; other local processes could send to our port.
        if (senderLength < sizeof(sender) || sender.nl_family != AF_NETLINK || sender.nl_pid != 0)
            continue;
        processDatagram(buffer, (size_t)received);
    }
    // Network events never force a frame out.
    return false;
}

void NetworkMonitor::processDatagram(const uint8_t* data, size_t length) {
    size_t offset = 0;
    while (length - offset >= NLMSG_HDRLEN) {
        const uint8_t* message = data + offset;
        uint32_t messageLength = readField<uint32_t>(message, offsetof(struct nlmsghdr, nlmsg_len));
        // A length below the header size could leave the offset standing still, as 0 would, and a
        // length beyond the remaining bytes would read outside the buffer.
        if (messageLength < NLMSG_HDRLEN || messageLength > length - offset)
            return;
        uint16_t type = readField<uint16_t>(message, offsetof(struct nlmsghdr, nlmsg_type));
        if (type == NLMSG_ERROR || type == NLMSG_DONE)
            return;
        processMessage(message, messageLength);
        offset += NLMSG_ALIGN(messageLength);
        // Padding can carry the offset past the end: a last message of 30 bytes moves it by 32.
        // Without this check the unsigned subtraction in the loop condition would wrap to a huge
        // number.
        if (offset >= length)
            return;
    }
}

void NetworkMonitor::processMessage(const uint8_t* message, size_t length) {
    uint16_t type = readField<uint16_t>(message, offsetof(struct nlmsghdr, nlmsg_type));
    if (type == RTM_NEWLINK || type == RTM_DELLINK) {
        // The fixed part must be present in full before its fields are read.
        if (length < NLMSG_HDRLEN + sizeof(struct ifinfomsg))
            return;
        int index = readField<int>(message, LINK_INDEX_OFFSET);
        int running = (readField<unsigned int>(message, LINK_FLAGS_OFFSET) & IFF_RUNNING) ? 1 : 0;
        callCallbacks(type == RTM_NEWLINK ? NEW_LINK : DEL_LINK, running, interfaceName(index));
    } else if (type == RTM_NEWADDR || type == RTM_DELADDR) {
        if (length < NLMSG_HDRLEN + sizeof(struct ifaddrmsg))
            return;
        // The family is a single byte, so it can be read directly.
        if (message[ADDR_FAMILY_OFFSET] != AF_INET)
            return;
        int index = (int)readField<uint32_t>(message, ADDR_INDEX_OFFSET);
        if (type == RTM_NEWADDR)
            callCallbacks(NEW_ADDR, 1, interfaceName(index));
        else
            callCallbacks(DEL_ADDR, 0, interfaceName(index));
    }
}
