#include "WallClock.h"

#include "timeutils.h"

std::atomic<int64_t> WallClock::fixed{0};

time_t WallClock::Now() {
    int64_t f = fixed.load();
    // The main loop times its wake-up at each whole second by GetTimeMS: the second read here comes from that same
    // clock, so the loop woken just after x.000 sees second x. time() reads a coarser copy that lags by up to a tick.
    return f ? (time_t)f : (time_t)(GetTimeMS() / 1000);
}

void WallClock::Set(time_t when) {
    fixed = (int64_t)when;
}

void WallClock::Advance(int seconds) {
    fixed += seconds;
}
