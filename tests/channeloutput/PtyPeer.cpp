/*
 * Plays the device at the far end of a serial line for the output tests. The constructor opens a
 * pseudo-terminal pair, sends the log to a temporary file and notes the warnings already present;
 * the destructor closes both ends and removes the warnings added since. Tests read on the master
 * what an output wrote to the slave. The free functions build byte strings and configurations and
 * check line settings, taking the speed from the kernel and the framing from the recorded
 * tcsetattr call.
 */
#include "PtyPeer.h"

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "Termios2View.h"
#include "TermiosRecorder.h"
#include "Warnings.h"
#include "log.h"

PtyPeer::PtyPeer() {
    char name[256];
    if (openpty(&masterFd, &slaveFd, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    // Drops the leading "/dev/", so "/dev/pts/3" becomes "pts/3".
    deviceName = std::string(name).substr(5);
    SetLogFile(logDir.file("log").c_str(), false);
    warningsBefore = WarningHolder::GetWarnings();
}

PtyPeer::~PtyPeer() {
    SetLogFile("", true);
    for (const auto& w : WarningHolder::GetWarnings()) {
        // Warnings are matched by text, so one that was there before the peer stays.
        if (std::find(warningsBefore.begin(), warningsBefore.end(), w) == warningsBefore.end())
            WarningHolder::RemoveWarning(w);
    }
    close(masterFd);
    close(slaveFd);
}

Bytes PtyPeer::read(size_t count, std::chrono::milliseconds timeout) {
    Bytes out;
    auto end = std::chrono::steady_clock::now() + timeout;
    unsigned char buf[8192];
    while (out.size() < count) {
        // The timeout covers the whole call: each round waits only for what is left of it.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        struct pollfd p = {masterFd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, (int)left.count()) != 1)
            break;
        // Never takes more than was asked for; later bytes stay in the line for the next read.
        ssize_t n = ::read(masterFd, buf, std::min(sizeof(buf), count - out.size()));
        if (n <= 0)
            break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

Bytes PtyPeer::readUntilQuiet(std::chrono::milliseconds quiet) {
    Bytes out;
    unsigned char buf[8192];
    struct pollfd p = {masterFd, POLLIN, 0};
    // The wait starts afresh after each chunk, so a sender that never pauses keeps this from
    // returning.
    while (poll(&p, 1, (int)quiet.count()) == 1) {
        ssize_t n = ::read(masterFd, buf, sizeof(buf));
        if (n <= 0)
            break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

void PtyPeer::write(const Bytes& bytes) {
    if (::write(masterFd, bytes.data(), bytes.size()) != (ssize_t)bytes.size())
        throw std::runtime_error("write to the pty master failed");
}

int PtyPeer::openDescriptors() const {
    int n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code e;
        // Each entry links to the file it has open. A link that cannot be read gives an empty path
        // and is not counted.
        if (std::filesystem::read_symlink(entry.path(), e) == path())
            n++;
    }
    return n;
}

std::string PtyPeer::logs() const {
    return ReadWholeFile(logDir.file("log"));
}

bool PtyPeer::hasWarning(const std::string& text) const {
    auto warnings = WarningHolder::GetWarnings();
    return std::find(warnings.begin(), warnings.end(), text) != warnings.end();
}

Bytes B(std::initializer_list<int> values) {
    Bytes b;
    for (int v : values)
        b.push_back((unsigned char)v);
    return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const auto& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

Json::Value DeviceConfig(const std::string& device, const std::string& type) {
    Json::Value c;
    c["device"] = device;
    if (!type.empty())
        c["type"] = type;
    return c;
}

void ExpectLineSettings(int fd, unsigned int speed, const std::string& mode) {
    SCOPED_TRACE("line " + std::to_string(speed) + " " + mode);
    Termios2View view;
    ASSERT_TRUE(ReadTermios2(fd, view));
    EXPECT_EQ(view.ospeed, speed);
    EXPECT_EQ(view.ispeed, speed);
    const struct termios& applied = LastAppliedTermios();
    const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // The first character must be '5' to '8', as it indexes the table: '7' gives 2, which is CS7.
    EXPECT_EQ(applied.c_cflag & CSIZE, sizes[mode[0] - '5']);
    // Any letter other than N or E is taken as odd parity.
    const tcflag_t parity = mode[1] == 'N' ? 0 : mode[1] == 'E' ? PARENB : (PARENB | PARODD);
    EXPECT_EQ(applied.c_cflag & (PARENB | PARODD), parity);
    EXPECT_EQ((applied.c_cflag & CSTOPB) != 0, mode[2] == '2');
}
