/*
 * Reads a descriptor's current terminal settings, replaces only the speed and writes them back, so
 * the other line settings stay as they were.
 */
#include "SerialCustomSpeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "log.h"

bool SerialSetCustomSpeed(int fd, int speed, const std::string& device) {
    struct termios2 tio;
    if (ioctl(fd, TCGETS2, &tio) == -1) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Error getting termios2 settings\n");
        return false;
    }
    // BOTHER makes the kernel take the numeric c_ispeed and c_ospeed; the old speed code must be
    // cleared first, as both share the CBAUD bits.
    tio.c_cflag &= ~CBAUD;
    tio.c_cflag |= BOTHER;
    tio.c_ispeed = (speed_t)speed;
    tio.c_ospeed = (speed_t)speed;
    if (ioctl(fd, TCSETS2, &tio) == -1) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "%s: Error setting custom baud rate\n", device.c_str());
        return false;
    }
    return true;
}
