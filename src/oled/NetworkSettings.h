#pragma once

#include <string>

// The wired interface's settings as the network set-up reads them from "interface.eth0" and "dns".
struct NetworkSettings {
    std::string protocol = "dhcp";
    std::string address;
    std::string netmask;
    std::string gateway;
    std::string dns1;
    std::string dns2;

    // Takes the known keys of each file's text (key=value lines; resolv.conf's "nameserver" lines fill empty DNS
    // slots, the latter only when DNS 1 is still empty).
    void readInterfaceFile(const std::string& text);
    void readDNSFile(const std::string& text);
    void readResolvConf(const std::string& text);

    std::string interfaceFileText() const;
    std::string dnsFileText() const;
};

// A dotted IPv4 address of four octets 0 to 255 (leading zeros allowed), or the empty text.
bool IsStorableAddress(const std::string& text);
