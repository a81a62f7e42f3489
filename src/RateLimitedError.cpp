/*
 * Failed() and Passed() each decide under the lock whether a line is due, and both end in wrote(),
 * which restarts the interval and the count.
 */
#include "RateLimitedError.h"

#include <cstdarg>
#include <cstdio>

#include "Warnings.h"

namespace {

// The warning outlives the gap between two lines, so it stays up while the failures go on.
constexpr int WARNING_INTERVALS = 2;

} // namespace

RateLimitedError::RateLimitedError(QLXLoggerInstance& logger, std::string warning, std::chrono::seconds interval)
    : logger(logger), warning(std::move(warning)), interval(interval) {}

void RateLimitedError::Failed(const char* format, ...) {
    std::lock_guard<std::mutex> guard(lock);
    Clock::time_point now = clock();
    // With the default 10 s, failures at 0, 3, 7 and 12 s give lines at 0 and 12, the second
    // adding "2 more".
    if (!lineDue(now)) {
        unreported++;
        pending = true;
        return;
    }
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    std::string line = text;
    // Dropped so that the count added below stays on the message's line.
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (unreported)
        line += " (and " + std::to_string(unreported) + " more since the last report)";
    LogErr(logger, "%s\n", line.c_str());
    wrote(now);
}

void RateLimitedError::Passed() {
    if (!pending)
        return;
    std::lock_guard<std::mutex> guard(lock);
    Clock::time_point now = clock();
    // Checked again under the lock, as another thread may have written the line since pending was
    // read.
    if (!unreported || !lineDue(now))
        return;
    LogErr(logger, "%s: %llu more failures in the last %lld s\n", warning.c_str(), (unsigned long long)unreported,
           (long long)std::chrono::duration_cast<std::chrono::seconds>(now - lastLine).count());
    wrote(now);
}

// Called with the lock held after a line went out.
void RateLimitedError::wrote(Clock::time_point now) {
    reported = true;
    lastLine = now;
    unreported = 0;
    pending = false;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(interval).count();
    // An interval of 10 s gives a timeout of 20 s.
    WarningHolder::AddWarningTimeout(warning, (int)seconds * WARNING_INTERVALS);
}
