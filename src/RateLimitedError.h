#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "log.h"

// Reports a failure that may repeat every frame without flooding the log: the first one is logged at once, later
// ones are only counted and summed up in one line at most every interval, and each line raises a user warning that
// expires on its own once the failures stop. Safe to call from several threads.
class RateLimitedError {
public:
    using Clock = std::chrono::steady_clock;

    // warning: the text shown in the warnings while failures go on.
    RateLimitedError(QLXLoggerInstance& logger, std::string warning,
                     std::chrono::seconds interval = std::chrono::seconds(10));

    // One failure, described by a printf-style message (formatted only when a line is due).
    void Failed(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Called when things go well: failures still only counted are summed up once the interval has passed.
    void Passed();

    // For tests: the moment "now" is taken from.
    void setClock(Clock::time_point (*now)()) { clock = now; }

private:
    bool lineDue(Clock::time_point now) const { return !reported || now - lastLine >= interval; }
    void wrote(Clock::time_point now);

    QLXLoggerInstance& logger;
    std::string warning;
    Clock::duration interval;
    Clock::time_point (*clock)() = &Clock::now;
    std::mutex lock;
    bool reported = false;            // guarded by lock: a line went out
    Clock::time_point lastLine;       // guarded by lock
    uint64_t unreported = 0;          // guarded by lock: failures since the last line
    std::atomic<bool> pending{false}; // unreported is above 0: lets Passed() return at once
};
