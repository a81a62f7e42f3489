/*
 * Opens, configures and closes serial ports through termios, and drives their break and RTS lines.
 * SerialOpen sets the pin function, checks the mode, opens and locks the port, then reads, changes
 * and writes back its attributes, with a custom speed applied last. Each failure after the open
 * closes the descriptor again.
 */
#include "serialutil.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "SerialCustomSpeed.h"
#include "log.h"
#include "pins/PinCapabilities.h"

namespace {

constexpr size_t DEVICE_PREFIX_LENGTH = 5; // "/dev/"
constexpr size_t MAX_UART_NAME = 255;

// Puts the UART's pin into its serial function; pins without one ignore the request.
void configureUartPin(const std::string& device, bool output) {
    // For output on "/dev/ttyS0" the name becomes "ttyS0-tx", otherwise "ttyS0-rx". The min keeps
    // substr from throwing when the device name is shorter than the prefix.
    std::string uart = device.substr(std::min(device.size(), DEVICE_PREFIX_LENGTH)) + (output ? "-tx" : "-rx");
    uart.resize(std::min(uart.size(), MAX_UART_NAME));
    PinCapabilities::getPinByUART(uart).configPin("uart", true);
}

tcflag_t dataBits(char c) {
    switch (c) {
    case '5':
        return CS5;
    case '6':
        return CS6;
    case '7':
        return CS7;
    default:
        return CS8;
    }
}

tcflag_t parity(char c) {
    if (c == 'O')
        return PARENB | PARODD;
    return c == 'E' ? PARENB : 0;
}

// Needs a mode of three characters, which SerialOpen checks before it opens the port. "7E2" gives
// CS7, PARENB and CSTOPB. The old bits are cleared first because CSIZE is a multi-bit field that
// cannot simply be ORed over.
void applyMode(struct termios& tty, const std::string& mode) {
    tty.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
    tty.c_cflag |= dataBits(mode[0]) | parity(mode[1]) | (mode[2] == '2' ? CSTOPB : 0);
    // With both at zero a read returns at once with whatever has arrived, even nothing.
    tty.c_cc[VMIN] = 0;
    tty.c_cc[VTIME] = 0;
}

int closeAndFail(int fd) {
    close(fd);
    return -1;
}

} // namespace

int SerialGetBaudRate(int speed) {
    switch (speed) {
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 1000000:
        return B1000000;
    default:
        return B38400;
    }
}

int SerialOpen(const std::string& device, int speed, const std::string& mode, bool output) {
    configureUartPin(device, output);
    speed_t code = (speed_t)SerialGetBaudRate(speed);
    if (mode.size() != 3) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "%s: Invalid Serial Port Mode: %s\n", device.c_str(), mode.c_str());
        return -1;
    }
    int fd = open(device.c_str(), (output ? O_RDWR : O_RDONLY) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (ioctl(fd, TIOCEXCL) == -1) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "%s: Error setting port to exclusive mode\n", device.c_str());
        return closeAndFail(fd);
    }
    struct termios tty;
    if (tcgetattr(fd, &tty) == -1) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "%s: Error getting port attributes\n", device.c_str());
        return closeAndFail(fd);
    }
    if (cfsetispeed(&tty, code) == -1 || cfsetospeed(&tty, code) == -1) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "%s: Error setting port speed\n", device.c_str());
        return closeAndFail(fd);
    }
    // cfmakeraw selects 8 data bits without parity, so the mode has to be applied after it.
    cfmakeraw(&tty);
    applyMode(tty, mode);
    if (tcsetattr(fd, TCSANOW, &tty) == -1) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "%s: Error setting port attributes\n", device.c_str());
        return closeAndFail(fd);
    }
    // B38400 also stands for speeds without a code: 250000 arrives here as B38400 and gets its
    // real rate now. This must follow tcsetattr, which would otherwise put the 38400 code back.
    if (code == B38400 && speed != 38400) {
        LogInfo(QLXLogger::INSTANCE.ChannelOut, "%s: Using custom baud rate of %d\n", device.c_str(), speed);
        if (!SerialSetCustomSpeed(fd, speed, device))
            return closeAndFail(fd);
    }
    return fd;
}

int SerialClose(int fd) {
    if (fd < 0)
        return -1;
    tcflush(fd, TCOFLUSH);
    return close(fd);
}

int SerialSendBreak(int fd, int microseconds) {
    ioctl(fd, TIOCSBRK);
    usleep((useconds_t)microseconds);
    ioctl(fd, TIOCCBRK);
    return 0;
}

int SerialResetRTS(int fd) {
    int bits = TIOCM_RTS;
    // TIOCMBIC clears just the bits in the mask, so the other modem lines keep their state.
    if (ioctl(fd, TIOCMBIC, &bits) == -1) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Error clearing RTS \n");
        return -1;
    }
    return 0;
}
