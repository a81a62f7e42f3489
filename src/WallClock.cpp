#include "WallClock.h"

std::atomic<int64_t> WallClock::fixed{0};

time_t WallClock::Now() {
    int64_t f = fixed.load();
    return f ? (time_t)f : time(nullptr);
}

void WallClock::Set(time_t when) {
    fixed = (int64_t)when;
}

void WallClock::Advance(int seconds) {
    fixed += seconds;
}
