/*
 * The constructor builds one response and starts the daemon with it as the callback argument, so
 * the worker threads share it and no request builds its own. Port tells a client where to connect,
 * since the kernel picks the number.
 */
#pragma once

// The least a libmicrohttpd program can do: one prepared response, the given bytes, for every request, on
// loopback with a pool of worker threads. The reference of the HTTP benchmarks.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cstdint>
#include <string>

class BareHttpServer {
public:
    BareHttpServer(const std::string& text, unsigned int workers, unsigned int extraFlags = 0) : body(text) {
        response = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_PERSISTENT);
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "application/json");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in address stays 0, which makes the kernel choose a free one at bind.
        daemon = MHD_start_daemon(MHD_USE_AUTO_INTERNAL_THREAD | extraFlags, 0, nullptr, nullptr, Answer, response,
                                  MHD_OPTION_THREAD_POOL_SIZE, workers, MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_END);
    }
    ~BareHttpServer() {
        // Stopping first ends the worker threads, which use the response until then.
        MHD_stop_daemon(daemon);
        MHD_destroy_response(response);
    }
    BareHttpServer(const BareHttpServer&) = delete;
    BareHttpServer& operator=(const BareHttpServer&) = delete;

    uint16_t Port() const { return MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT)->port; }

private:
    static MHD_Result Answer(void* cls, MHD_Connection* connection, const char*, const char*, const char*, const char*,
                             size_t*, void** req_cls) {
        static int started;
        // The first call for a request comes with a null req_cls; marking it and returning without
        // a reply lets libmicrohttpd call again, and that call queues the response.
        if (*req_cls == nullptr) {
            *req_cls = &started;
            return MHD_YES;
        }
        return MHD_queue_response(connection, MHD_HTTP_OK, static_cast<MHD_Response*>(cls));
    }

    // MHD_RESPMEM_PERSISTENT makes the response point into this string without copying, so it must
    // stay unchanged while the response exists.
    std::string body;
    MHD_Response* response;
    MHD_Daemon* daemon;
};
