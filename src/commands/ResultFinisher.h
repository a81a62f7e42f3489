#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "commands/Command.h"

// Carries command results whose work outlives their caller (an HTTP request that stopped waiting, a preset that
// never waits) to their end on a thread of its own, so dropping a pending result blocks neither a server thread nor
// the main loop. Both the number of results carried and the time each is given are bounded.
class ResultFinisher {
public:
    static constexpr size_t MAX_PENDING = 256;
    static constexpr std::chrono::seconds MAX_FINISH_TIME{30};
    // How long Stop lets the carried results finish before it abandons them.
    static constexpr std::chrono::seconds STOP_GRACE{1};

    ResultFinisher() = default;
    ~ResultFinisher();
    ResultFinisher(const ResultFinisher&) = delete;
    ResultFinisher& operator=(const ResultFinisher&) = delete;

    // Takes the result; a finished one is deleted at once. When MAX_PENDING results are carried already, or after
    // Stop, the result is deleted on the calling thread, which finishes its work for a bounded time.
    void Drop(std::unique_ptr<Command::Result> result);
    // Gives the results still carried STOP_GRACE to finish, abandons and deletes the rest and ends the thread.
    void Stop();
    // Results carried now.
    size_t Pending() const { return count; }

private:
    struct Carried {
        std::unique_ptr<Command::Result> result;
        std::chrono::steady_clock::time_point deadline;
    };

    void run();
    // One round over the results; false when the finisher is stopping.
    bool pollOnce(std::vector<Carried>& mine);

    std::mutex lock;
    std::condition_variable wake;
    std::vector<Carried> arrived;                    // guarded by lock
    bool stopping = false;                           // guarded by lock
    std::chrono::steady_clock::time_point stopGrace; // guarded by lock
    std::atomic<size_t> count{0};
    std::thread worker;
};
