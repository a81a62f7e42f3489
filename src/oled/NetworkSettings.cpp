/*
 * Parses network settings from text and builds the text to store again; reading and writing the
 * files is left to the caller. readResolvConf belongs after readDNSFile, since it backs off when
 * dns1 is already set. Both text builders pass addresses through IsStorableAddress, so a value
 * that is no dotted IPv4 address is written as empty.
 */
#include "NetworkSettings.h"

#include <vector>

#include "common.h"

namespace {

// Calls take(key, value) for each line with a value part, split at the separator outside quotes.
template <class Take> void forEachPair(const std::string& text, char separator, Take take) {
    for (const std::string& line : split(text, '\n')) {
        std::vector<std::string> parts = splitWithQuotes(line, separator);
        if (parts.size() >= 2)
            take(parts[0], parts[1]);
    }
}

std::string unquotedEmpty(const std::string& value) {
    // dnsFileText writes an empty slot as a pair of quotes; this turns the pair back into empty
    // text, so that readResolvConf sees the slot as free.
    return value == "\"\"" ? "" : value;
}

// What is written must stay a plain value when the set-up scripts read the files.
std::string storable(const std::string& value) {
    return IsStorableAddress(value) ? value : "";
}

} // namespace

bool IsStorableAddress(const std::string& text) {
    if (text.empty())
        return true;
    std::vector<std::string> parts = split(text, '.');
    // Testing the last character refuses "1.2.3.4." even if split drops an empty last part.
    if (parts.size() != 4 || text.back() == '.')
        return false;
    for (const std::string& part : parts) {
        // The order matters: std::stoi runs only on one to three digits, so it can neither throw
        // nor overflow.
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(part) > 255)
            return false;
    }
    return true;
}

void NetworkSettings::readInterfaceFile(const std::string& text) {
    forEachPair(text, '=', [this](const std::string& key, const std::string& value) {
        if (key == "PROTO")
            protocol = value;
        else if (key == "ADDRESS")
            address = value;
        else if (key == "NETMASK")
            netmask = value;
        else if (key == "GATEWAY")
            gateway = value;
    });
}

void NetworkSettings::readDNSFile(const std::string& text) {
    forEachPair(text, '=', [this](const std::string& key, const std::string& value) {
        if (key == "DNS1")
            dns1 = unquotedEmpty(value);
        else if (key == "DNS2")
            dns2 = unquotedEmpty(value);
    });
}

void NetworkSettings::readResolvConf(const std::string& text) {
    if (!dns1.empty())
        return;
    forEachPair(text, ' ', [this](const std::string& key, const std::string& value) {
        if (key != "nameserver")
            return;
        // The first nameserver goes to dns1 and the next to dns2 if that is free; later ones are
        // ignored.
        if (dns1.empty())
            dns1 = unquotedEmpty(value);
        else if (dns2.empty())
            dns2 = unquotedEmpty(value);
    });
}

std::string NetworkSettings::interfaceFileText() const {
    // Anything but "dhcp" counts as static; only the two words are written.
    bool isStatic = protocol != "dhcp";
    std::string text = "INTERFACE=eth0\nPROTO=" + std::string(isStatic ? "static" : "dhcp") + "\n";
    if (isStatic)
        text +=
            "ADDRESS=" + storable(address) + "\nNETMASK=" + storable(netmask) + "\nGATEWAY=" + storable(gateway) + "\n";
    return text;
}

std::string NetworkSettings::dnsFileText() const {
    return "DNS1=\"" + storable(dns1) + "\"\nDNS2=\"" + storable(dns2) + "\"\n";
}
