/*
 * Opens a serial device below /dev and writes to it so that a reader sees whole messages even when
 * the port accepts only part of a write. WriteUnits keeps the rest of a cut message in pending,
 * and FinishPending sends it before anything new. Close drops that rest together with the port.
 */
#include "channeloutput/SerialOutputPort.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "Warnings.h"
#include "channeloutput/serialutil.h"
#include "log.h"

namespace {

// Bits a character takes on the line at most (start, eight data, parity, two stop), and the slack beyond the time
// the rest of a cut message needs, for a USB adapter's latency.
constexpr int64_t BITS_PER_CHARACTER = 12;
constexpr int64_t FINISH_SLACK_MS = 20;

} // namespace

SerialOutputPort::~SerialOutputPort() {
    Close();
}

bool SerialOutputPort::IsSafeDeviceName(const std::string& name) {
    size_t start = 0;
    // Checks each part between slashes: "a/../b" is refused, while "..a" passes because only an
    // exact ".." counts. Using <= also covers the empty part after a trailing slash, and ends the
    // loop once start passes the end.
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
    lineSpeed = speed;
    port = SerialOpen(devicePath, speed, mode, true);
    if (port >= 0)
        return true;
    // Saved at once, because the logging calls that follow may change errno.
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
    // The rest belongs to a message begun on the old port; sent after a reopen, it would put half
    // a message on the line.
    pending.clear();
}

ssize_t SerialOutputPort::Write(const void* data, size_t length) const {
    return write(port, data, length);
}

bool SerialOutputPort::FinishPending(int waitMs) {
    using Clock = std::chrono::steady_clock;
    // With waitMs 0 the deadline has already passed, so the loop writes what the port takes now
    // and gives up at the first refusal without polling.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    size_t done = 0;
    while (done < pending.size()) {
        ssize_t n = write(port, pending.data() + done, pending.size() - done);
        if (n > 0) {
            done += (size_t)n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // A serial driver may report room only once most of its buffer drained: try again every millisecond.
        struct pollfd p = {port, POLLOUT, 0};
        if (left <= 0 || poll(&p, 1, 1) < 0)
            break;
    }
    // Keeps the unsent tail even after a write error, so a later call resumes at the exact byte
    // where this one stopped.
    pending.erase(pending.begin(), pending.begin() + (ptrdiff_t)done);
    return pending.empty();
}

size_t SerialOutputPort::WriteUnits(const void* data, size_t unitSize, size_t count) {
    if (port < 0 || unitSize == 0 || count == 0 || !FinishPending(0))
        return 0;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    ssize_t n = write(port, bytes, unitSize * count);
    if (n <= 0)
        return 0;
    // With units of 5 bytes, 3 units and 7 bytes taken, whole is 1 and cut is 2: 3 bytes go to
    // pending and the answer is 2, leaving the third unit to the caller.
    size_t whole = (size_t)n / unitSize;
    size_t cut = (size_t)n % unitSize;
    if (cut == 0)
        return whole;
    const unsigned char* rest = bytes + n;
    pending.assign(rest, rest + (unitSize - cut));
    // At 9600 baud, 3 bytes give 3 * 12 * 1000 / 9600 = 3 ms, so the wait is 23 ms with the slack;
    // the cap is one second.
    int64_t lineMs = lineSpeed > 0 ? (int64_t)pending.size() * BITS_PER_CHARACTER * 1000 / lineSpeed : 0;
    FinishPending((int)std::min<int64_t>(lineMs + FINISH_SLACK_MS, 1000));
    // The cut message counts as sent even if its rest is still pending; a caller that repeated it
    // would send it twice.
    return whole + 1;
}
