#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

// Whole seconds of the wall clock for calendar work: the schedule, scheduled stops and today's date. Tests fix it
// at chosen moments (weekdays, daylight saving changes, holidays); local time follows TZ as usual.
class WallClock {
public:
    static time_t Now();
    // Fixes the clock at this moment; 0 returns to the system clock.
    static void Set(time_t when);
    static void Advance(int seconds);

private:
    static std::atomic<int64_t> fixed;
};
