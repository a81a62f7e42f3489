/*
 * Tests the serial helpers against a pseudo-terminal, with a fake pin provider recording which
 * UART pin is asked for and how it is configured. Each test gets a fresh terminal pair, while the
 * log file and the pins are shared, so SetUp clears the records and notes where the log stood.
 * Settings are checked from two sides: the kernel's view shows speeds and the flags a
 * pseudo-terminal keeps, and the recorded termios shows the framing that was requested.
 */
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Termios2View.h"
#include "TermiosRecorder.h"
#include "TestSupport.h"
#include "channeloutput/serialutil.h"
#include "log.h"
#include "pins/PinCapabilities.h"

namespace {

// A pin provider that answers every UART lookup with one pin recording how it is configured.
class UartPins : public PinCapabilitiesProvider {
public:
    class Pin : public PinCapabilitiesFluent<Pin> {
    public:
        Pin() : PinCapabilitiesFluent<Pin>("uart-pin", 99) {}
        int configPin(const std::string& mode, bool out) const override {
            // Joins mode and direction, so a transmit pin set up for the UART reads "uart/out".
            // The list is mutable because this method is const.
            configs.push_back(mode + (out ? "/out" : "/in"));
            return 0;
        }
        bool getValue() const override { return false; }
        void setValue(bool) const override {}
        bool setupPWM(int) const override { return false; }
        void setPWMValue(int) const override {}
        bool supportPWM() const override { return false; }
        mutable std::vector<std::string> configs;
    };

    void Init() override {}
    const PinCapabilities& getPinByName(const std::string&) override { return NULL_PIN_INSTANCE; }
    const PinCapabilities& getPinByGPIO(int) override { return NULL_PIN_INSTANCE; }
    const PinCapabilities& getPinByUART(const std::string& name) override {
        // The name is recorded before the one shared pin is returned, so a test can check the
        // exact name even though every name finds a pin.
        lookups.push_back(name);
        return pin;
    }
    std::vector<std::string> getPinNames() override { return {}; }

    std::vector<std::string> lookups;
    Pin pin;
};

// Held in a function's static variable, so the provider handed to PinCapabilities by pointer
// outlives each single test.
struct SerialWorld {
    TempDir logs;
    UartPins uartPins;
};

class Serial : public ::testing::Test {
protected:
    static SerialWorld& world() {
        static SerialWorld w;
        return w;
    }

    // Other tests of the program set their own pins and log file: these are set again for every test.
    void SetUp() override {
        PinCapabilities::InitGPIO("QLXTEST", &world().uartPins);
        SetLogFile(logFile().c_str(), false);
        world().uartPins.lookups.clear();
        world().uartPins.pin.configs.clear();
        // The file is shared by the tests, so its size now marks where this test's lines begin;
        // newLogs cuts off everything before.
        logStart = ReadWholeFile(logFile()).size();
        char name[256];
        // A fatal failure here keeps the test body from running with descriptors of -1.
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        device = name;
    }
    void TearDown() override {
        close(master);
        close(slave);
        SetLogFile("", true);
        PinCapabilities::InitGPIO("QLXTEST", nullptr);
    }

    static std::string logFile() { return world().logs.file("log"); }
    std::string newLogs() const { return ReadWholeFile(logFile()).substr(logStart); }
    // The name without "/dev/"; for "/dev/pts/3" the transmit pin is looked up as "pts/3-tx".
    std::string uartName() const { return device.substr(5); }

    // Waits up to a second for the first bytes, then stops once 50 ms pass without more. An empty
    // result means nothing came or the read failed.
    static std::string readAvailable(int fd) {
        std::string out;
        struct pollfd p = {fd, POLLIN, 0};
        char buf[256];
        while (poll(&p, 1, 1000) == 1) {
            ssize_t n = read(fd, buf, sizeof(buf));
            if (n <= 0)
                break;
            out.append(buf, (size_t)n);
            p.revents = 0;
            if (poll(&p, 1, 50) != 1)
                break;
        }
        return out;
    }

    // If the read fails, the test is marked as failed but goes on with a view of zeros.
    static Termios2View view(int fd) {
        Termios2View v;
        EXPECT_TRUE(ReadTermios2(fd, v));
        return v;
    }

    int master = -1;
    int slave = -1;
    std::string device;
    size_t logStart = 0;
};

} // namespace

TEST(SerialBaud, SpeedCodes) {
    struct Case {
        int speed;
        int code;
    };
    // Speeds the function has no code for, 0 among them, answer B38400. That makes the code
    // ambiguous: a real 38400 and a fallback look the same.
    for (Case c :
         {Case{9600, B9600}, Case{19200, B19200}, Case{57600, B57600}, Case{115200, B115200}, Case{230400, B230400},
          Case{1000000, B1000000}, Case{38400, B38400}, Case{250000, B38400}, Case{460800, B38400}, Case{0, B38400}})
        EXPECT_EQ(SerialGetBaudRate(c.speed), c.code) << c.speed;
}

TEST_F(Serial, OpensRawExclusiveNonBlocking) {
    int fd = SerialOpen(device, 115200, "8N1", true);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(world().uartPins.lookups, std::vector<std::string>{uartName() + "-tx"});
    EXPECT_EQ(world().uartPins.pin.configs, std::vector<std::string>{"uart/out"});

    int flags = fcntl(fd, F_GETFL);
    EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
    EXPECT_TRUE(flags & O_NONBLOCK);
    int exclusive = 0;
    // The kernel is asked directly whether the terminal is in exclusive mode.
    ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);

    Termios2View v = view(fd);
    EXPECT_EQ(v.cflag & CBAUD, (unsigned)B115200);
    EXPECT_FALSE(v.customSpeed);
    EXPECT_EQ(v.cflag & CSIZE, (unsigned)CS8);
    EXPECT_FALSE(v.lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(v.oflag & OPOST);

    // Raw: bytes pass unchanged, no line-end translation.
    const std::string bytes("\x00\x7E\n\r\xFF", 5);
    // Written on the slave side and read from the master, the way a device would receive it. With
    // output processing on, the newline could come out as two bytes.
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    EXPECT_EQ(readAvailable(master), bytes);
    EXPECT_EQ(SerialClose(fd), 0);
    // A speed with a code of its own logs nothing, unlike the custom ones.
    EXPECT_EQ(newLogs(), "");
}

TEST_F(Serial, CustomSpeedsThroughTermios2) {
    // None of these has its own code in SerialGetBaudRate, so they must be set as plain numbers,
    // in both directions.
    for (int speed : {250000, 500000, 460800}) {
        SCOPED_TRACE(speed);
        int fd = SerialOpen(device, speed, "8N2", true);
        ASSERT_GE(fd, 0);
        Termios2View v = view(fd);
        EXPECT_TRUE(v.customSpeed);
        EXPECT_EQ(v.ispeed, (unsigned)speed);
        EXPECT_EQ(v.ospeed, (unsigned)speed);
        EXPECT_TRUE(v.cflag & CSTOPB);
        SerialClose(fd);
        // The log grows over the loop, so the speed in the text is what ties the line to this
        // round.
        EXPECT_NE(newLogs().find(device + ": Using custom baud rate of " + std::to_string(speed) + "\n"),
                  std::string::npos);
    }
}

// The code for 38400 is also the fallback for unknown speeds, so this guards against treating a
// true 38400 as a custom speed.
TEST_F(Serial, Speed38400TakesNoCustomPath) {
    int fd = SerialOpen(device, 38400, "8N1", true);
    ASSERT_GE(fd, 0);
    Termios2View v = view(fd);
    EXPECT_FALSE(v.customSpeed);
    EXPECT_EQ(v.cflag & CBAUD, (unsigned)B38400);
    EXPECT_EQ(v.ospeed, 38400u);
    SerialClose(fd);
    EXPECT_EQ(newLogs(), "");
}

TEST_F(Serial, FramingReplacesWhatThePortHad) {
    struct Case {
        const char* mode;
        tcflag_t before; // odd parity and two stop bits survive on a pseudo-terminal; size and parity do not
        tcflag_t size, parity, stop;
    };
    // Some cases start with odd parity and two stop bits, to prove that opening clears bits as
    // well as setting them. An unknown parity letter (6X1) means none, and an unknown size (9n1)
    // means eight bits.
    for (Case c : {Case{"8N1", PARODD | CSTOPB, CS8, 0, 0}, Case{"7E1", PARODD | CSTOPB, CS7, PARENB, 0},
                   Case{"8O2", 0, CS8, PARENB | PARODD, CSTOPB}, Case{"6X1", CSTOPB, CS6, 0, 0},
                   Case{"5N2", 0, CS5, 0, CSTOPB}, Case{"9n1", PARODD, CS8, 0, 0}}) {
        SCOPED_TRACE(c.mode);
        struct termios old;
        ASSERT_EQ(tcgetattr(slave, &old), 0);
        // Both bits are cleared first, so nothing from the previous round leaks into this one.
        old.c_cflag = (old.c_cflag & ~(PARODD | CSTOPB)) | c.before;
        ASSERT_EQ(tcsetattr(slave, TCSANOW, &old), 0);

        int fd = SerialOpen(device, 57600, c.mode, true);
        ASSERT_GE(fd, 0);
        // Size and parity enable are checked on what was requested, because the pseudo-terminal
        // does not keep them.
        const struct termios& applied = LastAppliedTermios();
        EXPECT_EQ(applied.c_cflag & CSIZE, c.size);
        EXPECT_EQ(applied.c_cflag & (PARENB | PARODD), c.parity);
        EXPECT_EQ(applied.c_cflag & CSTOPB, c.stop);
        // With both at zero, a read returns at once with whatever is there, even nothing.
        EXPECT_EQ(applied.c_cc[VMIN], 0);
        EXPECT_EQ(applied.c_cc[VTIME], 0);
        Termios2View v = view(fd);
        // Only the odd parity and stop bits survive in the kernel's view. For 8O2 both are set;
        // for 7E1 neither is.
        EXPECT_EQ(v.cflag & (PARODD | CSTOPB), (c.parity & PARODD) | c.stop);
        EXPECT_EQ(v.cflag & CBAUD, (unsigned)B57600);
        SerialClose(fd);
    }
}

TEST_F(Serial, BadModeFailsBeforeOpeningAfterTheUartPin) {
    // Too short, too long and empty: a mode has exactly three characters.
    for (const char* mode : {"8N", "8N1X", ""}) {
        EXPECT_EQ(SerialOpen(device, 115200, mode, true), -1);
        EXPECT_NE(newLogs().find(device + ": Invalid Serial Port Mode: " + mode + "\n"), std::string::npos);
    }
    // One lookup for each bad mode shows that the pin is handled before the mode is checked.
    EXPECT_EQ(world().uartPins.lookups.size(), 3u);
    // Starts at 1, so the 0 expected below can only come from the ioctl.
    int exclusive = 1;
    ASSERT_EQ(ioctl(slave, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0); // never opened, so never made exclusive
}

TEST_F(Serial, MissingDeviceFailsSilently) {
    EXPECT_EQ(SerialOpen("/dev/qlx-no-such-port", 115200, "8N1", true), -1);
    // The pin is looked up even though the device does not exist.
    EXPECT_EQ(world().uartPins.lookups, std::vector<std::string>{"qlx-no-such-port-tx"});
    EXPECT_EQ(newLogs(), "");
}

TEST_F(Serial, ReadOnlyPortReceives) {
    int fd = SerialOpen(device, 9600, "8N1", false);
    ASSERT_GE(fd, 0);
    // A port opened only for reading asks for the receive pin, "-rx" in place of "-tx".
    EXPECT_EQ(world().uartPins.lookups, std::vector<std::string>{uartName() + "-rx"});
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    char c;
    EXPECT_EQ(read(fd, &c, 1), 0); // nothing there yet: returns at once
    ASSERT_EQ(write(master, "xyz", 3), 3);
    // The text has no line end, so it arrives only because the port does not wait for full lines.
    EXPECT_EQ(readAvailable(fd), "xyz");
    SerialClose(fd);
}

TEST_F(Serial, CloseAndBreak) {
    // With no port open, closing reports -1 while a break reports 0, so callers cannot take 0 to
    // mean that a break was sent.
    EXPECT_EQ(SerialClose(-1), -1);
    EXPECT_EQ(SerialSendBreak(-1, 0), 0);

    int fd = SerialOpen(device, 115200, "8N2", true);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(SerialSendBreak(fd, 200), 0);
    ASSERT_EQ(write(fd, "\x01\x02", 2), 2);
    // Exactly the two bytes arrive: the break adds none of its own to the data.
    EXPECT_EQ(readAvailable(master), "\x01\x02");
    EXPECT_EQ(SerialClose(fd), 0);
    // The descriptor number is no longer valid, which shows that it was really closed.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST_F(Serial, ResetRtsOnAPortWithoutModemLines) {
    int fd = SerialOpen(device, 115200, "8N1", true);
    ASSERT_GE(fd, 0);
    // A pseudo-terminal has no RTS line to clear, so the call must fail and log it.
    EXPECT_EQ(SerialResetRTS(fd), -1);
    EXPECT_NE(newLogs().find("Error clearing RTS \n"), std::string::npos);
    SerialClose(fd);
}
