#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

struct MHD_Connection;

namespace httpserver::details {

// Closes connections that do not deliver a complete request head in time. The library's own timeout only measures
// silence, so a client sending one byte now and then would hold its connection for ever; here a new connection must
// complete its first head within the head timeout, and a kept-alive one its next head within the keep-alive time.
// It also caps the connections: one more than the cap closes the connection idle the longest (waiting for a head),
// so idle clients can never shut a new one out.
class head_deadline_watch {
public:
    using clock = std::chrono::steady_clock;

    // A zero duration disables that deadline; a zero cap, the cap.
    head_deadline_watch(std::chrono::milliseconds head_timeout, std::chrono::milliseconds keep_alive,
                        size_t max_connections);
    ~head_deadline_watch();
    head_deadline_watch(const head_deadline_watch&) = delete;
    head_deadline_watch& operator=(const head_deadline_watch&) = delete;

    // socket_context is the connection's own pointer of the library, where the watch keeps its entry, so that the
    // per-request calls below touch only that entry and no lock.
    void opened(MHD_Connection* connection, void** socket_context);
    void head_complete(MHD_Connection* connection);
    void request_done(MHD_Connection* connection);
    void closed(MHD_Connection* connection);

    // Ends every connection past its deadline; the sweeper thread calls it, tests may too.
    void sweep(clock::time_point now);

private:
    struct watched {
        int fd;
        sockaddr_storage peer;
        socklen_t peer_length;
        // Ticks of clock; NO_DEADLINE while a request is being handled.
        std::atomic<clock::rep> deadline;
        // Ticks of clock since the connection waits for a head; NO_DEADLINE while a request is being handled.
        std::atomic<clock::rep> idle_since;
        // Already told to close (under the lock); the library has not closed it yet.
        bool ending = false;
    };
    static constexpr clock::rep NO_DEADLINE = clock::time_point::max().time_since_epoch().count();

    static watched* entry_of(MHD_Connection* connection);
    static void set_deadline(watched* entry, std::chrono::milliseconds from_now);
    // Both under the lock.
    void end(watched& entry);
    void end_longest_idle(const watched& except);
    void run();

    const std::chrono::milliseconds head_timeout;
    const std::chrono::milliseconds keep_alive;
    const size_t max_connections;
    std::mutex lock;
    std::condition_variable wake;
    // Entries are made and freed under the lock; their deadlines change without it.
    std::unordered_map<MHD_Connection*, std::unique_ptr<watched>> connections;
    // Connections not yet told to close.
    size_t live = 0;
    bool stopping = false;
    std::thread sweeper;
};

} // namespace httpserver::details
