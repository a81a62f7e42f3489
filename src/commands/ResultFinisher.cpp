/*
 * Moves unfinished results from their callers to one worker thread, which polls them until they
 * are done or out of time. Drop queues a result in the shared list under the lock; the worker
 * takes the queue into a list of its own, so polling and deleting happen without the lock. Stop
 * sets the flag, joins the worker and abandons what it handed back.
 */
#include "commands/ResultFinisher.h"

#include <pthread.h>

#include <algorithm>

#include "log.h"

namespace {

constexpr std::chrono::milliseconds POLL_INTERVAL(5);

} // namespace

ResultFinisher::~ResultFinisher() {
    Stop();
}

void ResultFinisher::Drop(std::unique_ptr<Command::Result> result) {
    if (!result || result->isDone())
        return;
    {
        std::lock_guard<std::mutex> l(lock);
        // The count covers queued results and those the worker holds, so the limit applies to both
        // together.
        if (!stopping && count < MAX_PENDING) {
            arrived.push_back({std::move(result), std::chrono::steady_clock::now() + MAX_FINISH_TIME});
            count++;
            // Starting the thread under the lock keeps two first callers from each starting one.
            if (!worker.joinable())
                worker = std::thread([this] { run(); });
            return;
        }
    }
    LogWarn(QLXLogger::INSTANCE.Command, "%zu command results are pending, finishing one on this thread\n",
            (size_t)count);
}

void ResultFinisher::Stop() {
    std::thread ending;
    {
        std::lock_guard<std::mutex> l(lock);
        // A repeated call, such as the destructor's after an explicit Stop, keeps the first
        // deadline.
        if (!stopping)
            stopGrace = std::chrono::steady_clock::now() + STOP_GRACE;
        stopping = true;
        // The join must happen outside the lock, because the worker needs it for its last round.
        ending = std::move(worker);
    }
    wake.notify_all();
    if (ending.joinable())
        ending.join();
    std::vector<Carried> left;
    {
        std::lock_guard<std::mutex> l(lock);
        left.swap(arrived);
    }
    for (Carried& c : left) {
        // Abandoning first spares the wait that deleting a pending result can cost.
        c.result->abandon();
        count--;
    }
}

bool ResultFinisher::pollOnce(std::vector<Carried>& mine) {
    bool ending;
    std::chrono::steady_clock::time_point graceEnd;
    {
        std::unique_lock<std::mutex> l(lock);
        if (!stopping)
            wake.wait_for(l, POLL_INTERVAL, [this] { return stopping; });
        ending = stopping;
        graceEnd = stopGrace;
        for (Carried& c : arrived)
            mine.push_back(std::move(c));
        arrived.clear();
    }
    auto now = std::chrono::steady_clock::now();
    auto finished = std::remove_if(mine.begin(), mine.end(), [now](Carried& c) {
        if (c.result->isDone())
            return true;
        if (now < c.deadline)
            return false;
        c.result->abandon();
        return true;
    });
    // Must precede the erase, which invalidates the iterator.
    count -= (size_t)(mine.end() - finished);
    mine.erase(finished, mine.end());
    if (!ending)
        return true;
    if (mine.empty() || now >= graceEnd) {
        // Stop abandons whatever is still carried.
        std::lock_guard<std::mutex> l(lock);
        for (Carried& c : mine)
            arrived.push_back(std::move(c));
        mine.clear();
        return false;
    }
    // Work dropped just before the end (a preset run at shutdown) gets a last moment, as when its caller deleted it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void ResultFinisher::run() {
    // Linux allows 15 characters plus the terminator, and this name uses all 15.
    pthread_setname_np(pthread_self(), "qlx-cmd-results");
    std::vector<Carried> mine;
    while (pollOnce(mine)) {
    }
}
