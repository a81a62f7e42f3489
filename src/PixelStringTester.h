#pragma once

#include <atomic>

// The current-based pixel counter of the pixel-string testers (test type 999), as far as the output monitor's
// pixel-count check uses it. It measures on the channel-output thread; its state reaches 999 once every port group
// is done.
class CurrentBasedPixelCountPixelStringTester {
public:
    static CurrentBasedPixelCountPixelStringTester INSTANCE;

    static constexpr int NEVER_RUN = -1;
    static constexpr int ALL_GROUPS_DONE = 999;

    // 0 idle (never run), 1 running, 2 done.
    int getCurrentStatus() const;

    std::atomic<int> state{NEVER_RUN};
};
