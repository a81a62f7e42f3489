#pragma once

#include <chrono>
#include <list>
#include <string>
#include <vector>

#include <json/json.h>

#include "TestSupport.h"

using Bytes = std::vector<unsigned char>;

// A pseudo-terminal standing in for a serial device: an output opens its slave as "pts/N", and the test reads what
// the device would have received from the master. Also captures the ChannelOut log and the user warnings.
class PtyPeer {
public:
    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    // The device name an output is configured with ("pts/N").
    const std::string& device() const { return deviceName; }
    std::string path() const { return "/dev/" + deviceName; }
    int master() const { return masterFd; }
    int slave() const { return slaveFd; }

    // Reads until count bytes came or the timeout passed; answers what came.
    Bytes read(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Every byte that arrives until the line stays quiet for quiet.
    Bytes readUntilQuiet(std::chrono::milliseconds quiet = std::chrono::milliseconds(100));
    void write(const Bytes& bytes);

    // How many of this process's descriptors are open on the slave, the peer's own one included.
    int openDescriptors() const;

    // Log lines and warnings since the peer was made.
    std::string logs() const;
    bool hasWarning(const std::string& text) const;
    bool logged(const std::string& text) const { return logs().find(text) != std::string::npos; }

private:
    int masterFd = -1;
    int slaveFd = -1;
    std::string deviceName;
    TempDir logDir;
    std::list<std::string> warningsBefore;
};

// Bytes from a list of numbers, and from a count of values made by a function of the index.
Bytes B(std::initializer_list<int> values);
template <class F> Bytes MakeBytes(size_t count, F f) {
    Bytes b(count);
    for (size_t i = 0; i < count; i++)
        b[i] = (unsigned char)f(i);
    return b;
}
Bytes Concat(std::initializer_list<Bytes> parts);

// An output configuration naming the device and, when given, the output type.
Json::Value DeviceConfig(const std::string& device, const std::string& type = "");

// Expects the line settings an output applied last: the speed as the kernel reports it, and data bits, parity and
// stop bits ("8N2") as they were asked of tcsetattr, since a pseudo-terminal forces eight data bits and no parity.
void ExpectLineSettings(int fd, unsigned int speed, const std::string& mode);
