#pragma once

#include <string>

#include <httpserver.hpp>

#include "commands/CommandManager.h"

// A loopback HTTP server on a free port serving a command registry at the daemon's paths for it.
class CommandServer {
public:
    explicit CommandServer(CommandManager& cm)
        : server(httpserver::create_webserver(0).bind_address("127.0.0.1").max_threads(4)) {
        for (const char* path : {"/command", "/commands", "/commandPresets"})
            server.register_resource(path, &cm, true);
        server.start();
    }

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server.get_bound_port()) + path;
    }

private:
    httpserver::webserver server;
};
