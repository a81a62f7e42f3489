#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace httpserver {

class webserver;

// The options of a webserver, set by chaining: create_webserver(32322).max_threads(10).use_dual_stack().
class create_webserver {
public:
    // Bodies beyond this are refused with 413: the server keeps each body whole in memory on a small board, and the
    // API takes commands and settings, never uploads.
    static constexpr size_t DEFAULT_CONTENT_SIZE_LIMIT = 1024 * 1024;
    // The body bytes all connections together may hold; a body that would go past it is refused with 413 too.
    static constexpr size_t DEFAULT_TOTAL_CONTENT_SIZE_LIMIT = 8 * 1024 * 1024;

    // Port 0 lets the system pick a free port (see webserver::get_bound_port).
    explicit create_webserver(uint16_t port) : port_(port) {}

    // Worker threads, each running its own polling loop; 1 or less means a single one.
    create_webserver& max_threads(int threads) {
        max_threads_ = threads;
        return *this;
    }
    // Idle connections are closed after this many seconds; 0 never closes them.
    create_webserver& connection_timeout(int seconds) {
        connection_timeout_ = seconds;
        return *this;
    }
    // A kept-alive connection that starts no next request within this many seconds is closed (at most the connection
    // timeout); 0 leaves it to the connection timeout. Idle clients cannot hold the connections others need.
    create_webserver& keep_alive_timeout(int seconds) {
        keep_alive_timeout_ = seconds;
        return *this;
    }
    // Connections open at once; past it the longest-idle one is closed to take the new one. 0 takes the cap from the
    // process's descriptor limit, leaving room for the rest of the program.
    create_webserver& max_connections(int connections) {
        max_connections_ = connections;
        return *this;
    }
    create_webserver& content_size_limit(size_t bytes) {
        content_size_limit_ = bytes;
        return *this;
    }
    create_webserver& total_content_size_limit(size_t bytes) {
        total_content_size_limit_ = bytes;
        return *this;
    }
    // Connections one client address may hold at once; further ones are closed as they arrive. 0 means no limit.
    create_webserver& per_ip_connection_limit(int connections) {
        per_ip_connection_limit_ = connections;
        return *this;
    }
    // A connection that has not sent a complete request head this many seconds after it opened is closed, however
    // slowly it keeps sending; 0 never closes it. The connection timeout applies to the heads of later requests.
    create_webserver& request_head_timeout(int seconds) {
        request_head_timeout_ = seconds;
        return *this;
    }
    // One IPv6 socket that also accepts IPv4 clients.
    create_webserver& use_dual_stack() {
        dual_stack_ = true;
        return *this;
    }
    // A numeric IPv4 or IPv6 address to listen on instead of every address.
    create_webserver& bind_address(const std::string& address) {
        bind_address_ = address;
        return *this;
    }

private:
    friend class webserver;

    uint16_t port_;
    int max_threads_ = 1;
    int connection_timeout_ = 180;
    int keep_alive_timeout_ = 10;
    int max_connections_ = 0;
    size_t content_size_limit_ = DEFAULT_CONTENT_SIZE_LIMIT;
    size_t total_content_size_limit_ = DEFAULT_TOTAL_CONTENT_SIZE_LIMIT;
    int per_ip_connection_limit_ = 32;
    int request_head_timeout_ = 5;
    bool dual_stack_ = false;
    std::string bind_address_;
};

} // namespace httpserver
