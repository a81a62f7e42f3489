// Requests per second of a GET through the HTTP server layer, beside a bare libmicrohttpd handler that answers the
// same bytes from the same worker pool: a fixed body, and the command list of "/commands" as the command registry
// renders it. Clients are plain sockets on loopback, one connection per benchmark thread.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <httpserver.hpp>

#include "BareHttpServer.h"
#include "LoopbackHttpClient.h"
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

// The bare libmicrohttpd reference returning the same bytes as Reference.
template <typename Reference> class RawServer {
public:
    RawServer() : server(Reference::Body(), WORKERS) {}
    uint16_t Port() const { return server.Port(); }
    static const char* Path() { return Reference::Path(); }
    static const std::string& Body() { return Reference::Body(); }

private:
    BareHttpServer server;
};

template <typename Server> uint16_t PortOf() {
    static Server server;
    return server.Port();
}

template <typename Server> void BM_Get(benchmark::State& state, bool keepAlive) {
    LoopbackHttpClient client(PortOf<Server>());
    for (auto _ : state) {
        if (!client.Get(Server::Path(), keepAlive) || client.BodySize() != Server::Body().size()) {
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
