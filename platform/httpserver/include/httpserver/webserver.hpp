#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "httpserver/create_webserver.hpp"
#include "httpserver/http_resource.hpp"

struct MHD_Daemon;

namespace httpserver {

namespace details {
struct server_state;
} // namespace details

// An HTTP server on libmicrohttpd. A request reaches the resource registered at its path or, failing that, the family
// resource registered at the longest leading part of its path; resources are borrowed and must outlive their
// registration. Unregistered paths answer 404, bodies over the size limits 413, a resource that throws 500. Clients are
// bounded too: connections per address, and the time to deliver a complete request head (see create_webserver).
class webserver {
public:
    explicit webserver(const create_webserver& params);
    ~webserver();
    webserver(const webserver&) = delete;
    webserver& operator=(const webserver&) = delete;

    // False when the path is taken or the resource is null. A family resource also serves every path below its own.
    bool register_resource(const std::string& resource, http_resource* res, bool family = false);
    void unregister_resource(const std::string& resource);

    // Starts the worker threads and returns at once; false when the socket cannot be opened.
    bool start();
    // Closes every connection and waits for the workers; true when the server was running.
    bool stop();
    // Stops accepting new connections while the open ones are still served; stop() follows.
    void sweet_kill();
    bool is_running() const;
    // The port actually listened on, 0 while stopped.
    uint16_t get_bound_port() const;

private:
    MHD_Daemon* start_daemon(bool dual_stack);

    const create_webserver params;
    // Guards starting and stopping; routing has its own lock.
    mutable std::mutex lifecycle_lock;
    std::unique_ptr<details::server_state> state;
};

} // namespace httpserver
