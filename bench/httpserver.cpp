// Requests per second of a GET through the HTTP server layer, beside a bare libmicrohttpd handler that answers the
// same bytes from the same worker pool: a fixed body, and the command list of "/commands" as the command registry
// renders it. Clients are plain sockets on loopback, one connection per benchmark thread.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <httpserver.hpp>

#include "commands/CommandManager.h"
#include "commands/EventCommands.h"
#include "commands/URLCommand.h"
#include "jsonutils.h"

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
    static const char* Path() { return "/qlxd/status"; }
    static const std::string& Body() { return BODY; }

private:
    FixedResource resource;
    httpserver::webserver server;
};

// A registry holding the built-in commands, without presets or a media directory.
class BuiltInCommands {
public:
    BuiltInCommands() {
        for (Command* c : std::initializer_list<Command*>{
                 new TriggerPresetCommand(), new TriggerPresetInFutureCommand(), new TriggerPresetSlotCommand(),
                 new TriggerMultiplePresetsCommand(), new TriggerMultiplePresetSlotsCommand(), new URLCommand(),
                 new TriggerRemotePresetCommand(), new TriggerRemotePresetSlotCommand(), new StartRemoteEffectCommand(),
                 new StopRemoteEffectCommand(), new RunRemoteScriptEvent(), new StartRemoteVSEQEffectCommand(),
                 new StartRemotePlaylistCommand()}) {
            registry.addCommand(c);
        }
    }
    CommandManager registry;
};

CommandManager& Registry() {
    static BuiltInCommands commands;
    return commands.registry;
}

// "/commands" answered by the command registry on the layer.
class CommandsServer {
public:
    CommandsServer() : server(httpserver::create_webserver(0).bind_address("127.0.0.1").max_threads(WORKERS)) {
        for (const char* path : {"/command", "/commands", "/commandPresets"}) {
            server.register_resource(path, &Registry(), true);
        }
        server.start();
    }
    uint16_t Port() const { return server.get_bound_port(); }
    static const char* Path() { return "/commands"; }
    // What the registry renders for the list, two-space indented.
    static const std::string& Body() {
        static const std::string body = SaveJsonToString(Registry().getDescriptions(), "  ");
        return body;
    }

private:
    httpserver::webserver server;
};

// The least a libmicrohttpd program can do: one prepared response, the same bytes as Reference, for every request.
template <typename Reference> class RawServer {
public:
    RawServer() {
        const std::string& body = Reference::Body();
        response = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_PERSISTENT);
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
    static const char* Path() { return Reference::Path(); }
    static const std::string& Body() { return Reference::Body(); }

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

// One loopback connection sending GETs one after another.
class Client {
public:
    Client(uint16_t port, const char* path, size_t bodySize) : port(port), path(path), bodySize(bodySize) {}
    ~Client() { Disconnect(); }

    // False when the server did not answer 200 with the whole body.
    bool Get(bool keepAlive) {
        if (fd < 0 && !Connect()) {
            return false;
        }
        std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: bench\r\n";
        request += keepAlive ? "\r\n" : "Connection: close\r\n\r\n";
        bool ok = send(fd, request.data(), request.size(), MSG_NOSIGNAL) == (ssize_t)request.size() && ReadReply();
        if (!ok || !keepAlive) {
            Disconnect();
        }
        return ok;
    }

private:
    bool Connect() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }

    void Disconnect() {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }

    bool ReadReply() {
        received.clear();
        size_t headerEnd;
        while ((headerEnd = received.find("\r\n\r\n")) == std::string::npos) {
            if (!ReadMore()) {
                return false;
            }
        }
        const char* length = strcasestr(received.c_str(), "\r\nContent-Length:");
        if (received.compare(0, 12, "HTTP/1.1 200") != 0 || length == nullptr) {
            return false;
        }
        size_t total = headerEnd + 4 + std::strtoul(length + 17, nullptr, 10);
        while (received.size() < total) {
            if (!ReadMore()) {
                return false;
            }
        }
        return received.size() - headerEnd - 4 == bodySize;
    }

    bool ReadMore() {
        char buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            return false;
        }
        received.append(buffer, n);
        return true;
    }

    uint16_t port;
    const char* path;
    size_t bodySize;
    int fd = -1;
    std::string received;
};

template <typename Server> uint16_t PortOf() {
    static Server server;
    return server.Port();
}

template <typename Server> void BM_Get(benchmark::State& state, bool keepAlive) {
    Client client(PortOf<Server>(), Server::Path(), Server::Body().size());
    for (auto _ : state) {
        if (!client.Get(keepAlive)) {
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
    BM_Get<RawServer<LayerServer>>(state, true);
}
void BM_LayerNewConnection(benchmark::State& state) {
    BM_Get<LayerServer>(state, false);
}
void BM_RawNewConnection(benchmark::State& state) {
    BM_Get<RawServer<LayerServer>>(state, false);
}
void BM_CommandsKeepAlive(benchmark::State& state) {
    BM_Get<CommandsServer>(state, true);
}
void BM_CommandsRawKeepAlive(benchmark::State& state) {
    BM_Get<RawServer<CommandsServer>>(state, true);
}

// The registry's own share of a "/commands" request: building and writing the list, without HTTP.
void BM_CommandsRenderOnly(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(SaveJsonToString(Registry().getDescriptions(), "  "));
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_LayerKeepAlive)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_RawKeepAlive)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_LayerNewConnection)->Threads(4)->UseRealTime();
BENCHMARK(BM_RawNewConnection)->Threads(4)->UseRealTime();
BENCHMARK(BM_CommandsKeepAlive)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_CommandsRawKeepAlive)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_CommandsRenderOnly);
