/*
 * Runs the HTTP server that hands requests to the daemon's parts. Init builds the server,
 * registers the resources and the plugins' own paths, then starts listening; the destructor undoes
 * this in a fixed order. Both walk the same resources() list, so a path added there is also
 * removed.
 */
#include "APIServer.h"

#include "GPIOManager.h"
#include "OutputMonitor.h"
#include "Player.h"
#include "PlayerResource.h"
#include "PluginManager.h"
#include "channeltester/ChannelTester.h"
#include "commands/CommandManager.h"
#include "log.h"
#include "overlays/PixelOverlayManager.h"

namespace {

constexpr int WORKER_THREADS = 10;
constexpr int CONNECTION_TIMEOUT_SECONDS = 180;

} // namespace

APIServer::APIServer()
    : params(httpserver::create_webserver(PORT)
                 .max_threads(WORKER_THREADS)
                 .connection_timeout(CONNECTION_TIMEOUT_SECONDS)
                 .use_dual_stack()) {}

// Paths in registration order; each serves its whole family of paths below it too.
std::vector<std::pair<std::string, httpserver::http_resource*>> APIServer::resources() const {
    // The pointers are not owned by the list. playerResource is null until Init creates it, so
    // Init must do that before calling this.
    return {
        {"/qlxd", playerResource.get()},
        {"/command", &CommandManager::INSTANCE},
        {"/commands", &CommandManager::INSTANCE},
        {"/commandPresets", &CommandManager::INSTANCE},
        {"/player", &Player::INSTANCE},
        {"/qlxd/testing", &ChannelTester::INSTANCE},
        {"/models", &PixelOverlayManager::INSTANCE},
        {"/overlays", &PixelOverlayManager::INSTANCE},
        {"/qlxd/ports", &OutputMonitor::INSTANCE},
        {"/gpio", &GPIOManager::INSTANCE},
    };
}

bool APIServer::Init() {
    server = std::make_unique<httpserver::webserver>(params);
    playerResource = std::make_unique<PlayerResource>();
    for (const auto& [path, resource] : resources())
        server->register_resource(path, resource, true);
    PluginManager::INSTANCE.registerApis(server.get());
    // Started last, so that the first request already finds the paths registered.
    bool started = server->start();
    if (!started)
        LogErr(QLXLogger::INSTANCE.HTTP, "Could not start the HTTP API server on port %d\n", PORT);
    return started;
}

APIServer::~APIServer() {
    // Nothing to undo when Init was not called.
    if (!server)
        return;
    server->sweet_kill();
    // The server stops before any resource is unregistered or destroyed, as a running request
    // could still be using one.
    server->stop();
    PluginManager::INSTANCE.unregisterApis(server.get());
    for (const auto& [path, resource] : resources())
        server->unregister_resource(path);
    playerResource.reset();
    server.reset();
}
