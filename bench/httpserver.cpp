// Requests per second of a GET through the HTTP server layer, beside a bare libmicrohttpd handler that answers the
// same bytes from the same worker pool. Clients are plain sockets on loopback, one connection per benchmark thread.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <httpserver.hpp>

#include "LoopbackHttpClient.h"

namespace {

constexpr int WORKERS = 10;
const std::string BODY = std::string(240, 'x') + "{\"status\": \"idle\"}";

class FixedResource : public httpserver::http_resource {
public:
    std::shared_ptr<httpserver::http_response> render_GET(const httpserver::http_request&) override {
        return std::make_shared<httpserver::string_response>(BODY, 200, "application/json");
    }
};

// The layer under test, with the daemon's resource table shape: a few families and the one asked for.
class LayerServer {
public:
    LayerServer() : server(httpserver::create_webserver(0).bind_address("127.0.0.1").max_threads(WORKERS)) {
        for (const char* path : {"/qlxd", "/qlxd/ports", "/qlxd/testing", "/command", "/commands", "/player"}) {
            server.register_resource(path, &resource, true);
        }
        server.start();
    }
    uint16_t Port() const { return server.get_bound_port(); }

private:
    FixedResource resource;
    httpserver::webserver server;
};

// The least a libmicrohttpd program can do: one prepared response queued for every request.
class RawServer {
public:
    RawServer() {
        response = MHD_create_response_from_buffer(BODY.size(), const_cast<char*>(BODY.data()), MHD_RESPMEM_PERSISTENT);
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "application/json");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        daemon = MHD_start_daemon(MHD_USE_AUTO_INTERNAL_THREAD, 0, nullptr, nullptr, Answer, response,
                                  MHD_OPTION_THREAD_POOL_SIZE, (unsigned int)WORKERS, MHD_OPTION_SOCK_ADDR, &address,
                                  MHD_OPTION_END);
    }
    ~RawServer() {
        MHD_stop_daemon(daemon);
        MHD_destroy_response(response);
    }
    uint16_t Port() const { return MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT)->port; }

private:
    static MHD_Result Answer(void* cls, MHD_Connection* connection, const char*, const char*, const char*, const char*,
                             size_t*, void** req_cls) {
        static int started;
        if (*req_cls == nullptr) {
            *req_cls = &started;
            return MHD_YES;
        }
        return MHD_queue_response(connection, MHD_HTTP_OK, static_cast<MHD_Response*>(cls));
    }

    MHD_Response* response;
    MHD_Daemon* daemon;
};

template <typename Server> uint16_t PortOf() {
    static Server server;
    return server.Port();
}

template <typename Server> void BM_Get(benchmark::State& state, bool keepAlive) {
    LoopbackHttpClient client(PortOf<Server>());
    for (auto _ : state) {
        if (!client.Get("/qlxd/status", keepAlive) || client.BodySize() != BODY.size()) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_LayerKeepAlive(benchmark::State& state) {
    BM_Get<LayerServer>(state, true);
}
void BM_RawKeepAlive(benchmark::State& state) {
    BM_Get<RawServer>(state, true);
}
void BM_LayerNewConnection(benchmark::State& state) {
    BM_Get<LayerServer>(state, false);
}
void BM_RawNewConnection(benchmark::State& state) {
    BM_Get<RawServer>(state, false);
}

} // namespace

BENCHMARK(BM_LayerKeepAlive)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_RawKeepAlive)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_LayerNewConnection)->Threads(4)->UseRealTime();
BENCHMARK(BM_RawNewConnection)->Threads(4)->UseRealTime();
