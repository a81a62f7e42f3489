#include "timeutils.h"

#include <pthread.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace {

std::string formatLocalNow(const std::string& format) {
    return FormatLocalTime(time(nullptr), format);
}

} // namespace

int64_t GetTime() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
}

void SetThreadName(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

void SleepNanoseconds(long nanoseconds) {
    struct timespec request = {nanoseconds / 1000000000L, nanoseconds % 1000000000L};
    struct timespec remaining;
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR)
        request = remaining;
}

int64_t GetTimeMicros() {
    return GetTime();
}

int64_t GetTimeMS() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (int64_t)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

std::string secondsToTime(int s) {
    std::string out;
    char buf[32];
    if (s > 86400) {
        int days = s / 86400;
        out += std::to_string(days) + (days == 1 ? " day, " : " days, ");
        s %= 86400;
    }
    if (s > 3600) {
        snprintf(buf, sizeof(buf), "%02d:", s / 3600);
        out += buf;
        s %= 3600;
    }
    snprintf(buf, sizeof(buf), "%02d:%02d", s / 60, s % 60);
    return out + buf;
}

std::string FormatLocalTime(time_t when, const std::string& format) {
    struct tm tm;
    localtime_r(&when, &tm);
    char buf[256];
    size_t n = strftime(buf, sizeof(buf), format.c_str(), &tm);
    return std::string(buf, n);
}

std::string GetTimeStr(const std::string& format) {
    return formatLocalNow(format);
}

std::string GetDateStr(const std::string& format) {
    return formatLocalNow(format);
}
