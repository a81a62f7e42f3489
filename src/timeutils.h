#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// Wall clock
int64_t GetTime();       // microseconds since the epoch
int64_t GetTimeMicros(); // same as GetTime
int64_t GetTimeMS();     // milliseconds since the epoch
std::string secondsToTime(int seconds);
std::string GetTimeStr(const std::string& format);
std::string GetDateStr(const std::string& format);
// The local time in a strftime format; a text that would not fit reads empty.
std::string FormatLocalTime(time_t when, const std::string& format);

// Names the calling thread for top -H and crash traces ("qlx-…"; the kernel keeps 15 characters).
void SetThreadName(const std::string& name);
// Sleeps the whole time even when signals interrupt it.
void SleepNanoseconds(long nanoseconds);
