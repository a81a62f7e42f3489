#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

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
    // One write of the bytes; the result of write(2). Only for single bytes: longer messages go through WriteUnits.
    ssize_t Write(const void* data, size_t length) const;

    // Writes count messages of unitSize bytes each, as many as the line takes now, and never part of one: a device
    // reading the line must only ever see whole messages. A message the port takes only in part is finished before
    // the call returns, waiting for room at most about its own time on the line; should the line not take it even
    // then, its rest goes out first at the next call, before anything else. The messages after it are left to the
    // caller. Answers how many messages, from the first, went out (or will, whole).
    size_t WriteUnits(const void* data, size_t unitSize, size_t count);
    // One message, whole or not at all; true when it went out.
    bool WritePacket(const void* data, size_t length) { return WriteUnits(data, length, 1) == 1; }

private:
    // Writes what is left of a cut message; true once nothing is.
    bool FinishPending(int waitMs);

    int port = -1;
    int lineSpeed = 0;
    std::string devicePath;
    // The rest of a message that the line took only in part.
    std::vector<unsigned char> pending;
};
