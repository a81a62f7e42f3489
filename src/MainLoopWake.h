#pragma once

#include <atomic>
#include <thread>

// The main loop sleeps until its next timer while nothing plays. Other threads that start something the loop drives
// (a playlist, a test pattern, an overlay, a timer, an HTTP client transfer) end that sleep through Wake, so the loop
// answers them within one turn as it did when it turned every 50 ms.
class MainLoopWake {
public:
    static MainLoopWake INSTANCE;

    // Made once, on the main loop's own thread, and kept for the life of the process: a thread waking the loop never
    // writes to a descriptor that was closed and reused. -1 when it cannot be made.
    int Open();
    // Takes the pending wakes; called by the loop when the descriptor is readable.
    void Drain();
    // The loop's own thread never needs waking, so its calls (a periodic timer re-arming itself) cost nothing.
    void Wake();

private:
    std::atomic<int> fd{-1};
    std::atomic<std::thread::id> owner{};
};
