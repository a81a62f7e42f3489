// The output configuration target opens no device of this machine: every serial port is /dev/null (reads answer
// nothing, writes vanish), and a path whose length is a multiple of 7 fails to open, so both paths run.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "channeloutput/serialutil.h"

int SerialOpen(const std::string& device, int, const std::string& mode, bool) {
    if (mode.size() != 3 || device.size() % 7 == 0) {
        errno = ENOENT;
        return -1;
    }
    return open("/dev/null", O_RDWR | O_CLOEXEC);
}

int SerialClose(int fd) {
    return fd < 0 ? -1 : close(fd);
}

int SerialSendBreak(int, int) {
    return 0;
}

int SerialResetRTS(int) {
    return 0;
}
