#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "FdCallbackMap.h"

// Tells registered code, on the main loop, when a network interface changes state and when an IPv4 address is
// added to or removed from one. Listens on a netlink routing socket watched by the main loop.
class NetworkMonitor {
public:
    enum NetEventType {
        NEW_LINK = 0, // value: the interface is running
        DEL_LINK = 1, // value: the running flag from the message
        NEW_ADDR = 2, // value 1
        DEL_ADDR = 3, // value 0
    };
    using CallbackFunction = std::function<void(NetEventType type, int value, const std::string& interfaceName)>;

    static NetworkMonitor INSTANCE;

    ~NetworkMonitor();

    void Init(FdCallbackMap& descriptors);

    int registerCallback(const CallbackFunction& callback);
    void removeCallback(int id);
    void callCallbacks(NetEventType type, int value, const std::string& interfaceName);

    // Walks the netlink messages of one datagram from the kernel and calls the callbacks for link and IPv4
    // address messages.
    void processDatagram(const uint8_t* data, size_t length);

private:
    bool readSocket(int fd);
    void processMessage(const uint8_t* message, size_t length);

    std::map<int, CallbackFunction> callbacks;
    int nextCallbackId = 0;
    int netlinkSocket = -1;
};
