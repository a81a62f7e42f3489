#pragma once

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

struct MHD_Connection;

namespace httpserver::details {

// Closes connections that do not deliver a complete request head in time. The library's own timeout only measures
// silence, so a client sending one byte now and then would hold its connection for ever; here a new connection must
// complete its first head within the head timeout, and a kept-alive one its next head within the keep-alive time.
class head_deadline_watch {
public:
    using clock = std::chrono::steady_clock;

    // A zero duration disables that deadline.
    head_deadline_watch(std::chrono::milliseconds head_timeout, std::chrono::milliseconds keep_alive);
    ~head_deadline_watch();
    head_deadline_watch(const head_deadline_watch&) = delete;
    head_deadline_watch& operator=(const head_deadline_watch&) = delete;

    void opened(MHD_Connection* connection);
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
        // clock::time_point::max() while a request is being handled.
        clock::time_point deadline;
    };

    void set_deadline(MHD_Connection* connection, std::chrono::milliseconds from_now);
    void run();

    const std::chrono::milliseconds head_timeout;
    const std::chrono::milliseconds keep_alive;
    std::mutex lock;
    std::condition_variable wake;
    std::unordered_map<MHD_Connection*, watched> connections;
    bool stopping = false;
    std::thread sweeper;
};

} // namespace httpserver::details
