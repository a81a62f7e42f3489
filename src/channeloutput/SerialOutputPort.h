#pragma once

#include <sys/types.h>

#include <string>

// The serial port of an output: "/dev/" followed by the configured device name, opened for output and closed with
// the object, so a failed Init or a deleted output never leaves a descriptor behind.
class SerialOutputPort {
public:
    // What follows "<plug-in>: Error opening device: " in the user's warning when the port does not open.
    enum class OpenWarning { None, DeviceName, DevicePath };

    SerialOutputPort() = default;
    ~SerialOutputPort();
    SerialOutputPort(const SerialOutputPort&) = delete;
    SerialOutputPort& operator=(const SerialOutputPort&) = delete;

    // False for a name with a ".." component: "/dev/" + name would then lead out of /dev.
    static bool IsSafeDeviceName(const std::string& name);

    // Opens "/dev/" + name with SerialOpen (speed, mode as it takes them). Failures are logged and warned in the
    // plug-in's name; a name with a ".." component is refused before anything is opened.
    bool Open(const std::string& plugin, const std::string& name, int speed, const std::string& mode,
              OpenWarning warning);
    // Closes the port (nothing to do when it is not open).
    void Close();

    int fd() const { return port; }
    // "/dev/" + name once Open was called with an acceptable name, else empty.
    const std::string& path() const { return devicePath; }
    // One write of the bytes; the result of write(2).
    ssize_t Write(const void* data, size_t length) const;

private:
    int port = -1;
    std::string devicePath;
};
