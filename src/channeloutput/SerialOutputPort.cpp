#include "channeloutput/SerialOutputPort.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Warnings.h"
#include "channeloutput/serialutil.h"
#include "log.h"

SerialOutputPort::~SerialOutputPort() {
    Close();
}

bool SerialOutputPort::IsSafeDeviceName(const std::string& name) {
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

bool SerialOutputPort::Open(const std::string& plugin, const std::string& name, int speed, const std::string& mode,
                            OpenWarning warning) {
    Close();
    devicePath.clear();
    if (!IsSafeDeviceName(name)) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Invalid device name %s\n", name.c_str());
        WarningHolder::AddWarning(plugin + ": Invalid device name: " + name);
        return false;
    }
    devicePath = "/dev/" + name;
    port = SerialOpen(devicePath, speed, mode, true);
    if (port >= 0)
        return true;
    int err = errno;
    LogErr(QLXLogger::INSTANCE.ChannelOut, "Error %d opening %s: %s\n", err, devicePath.c_str(), strerror(err));
    if (warning != OpenWarning::None)
        WarningHolder::AddWarning(
            plugin + ": Error opening device: " + (warning == OpenWarning::DevicePath ? devicePath : name));
    return false;
}

void SerialOutputPort::Close() {
    SerialClose(port);
    port = -1;
}

ssize_t SerialOutputPort::Write(const void* data, size_t length) const {
    return write(port, data, length);
}
