#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "httpserver.hpp"

class PlayerResource;

// The daemon's HTTP API on port 32322: owns the server and the "/qlxd" resource and registers the resources of
// the other parts under their fixed paths. Lives exactly as long as the main loop runs.
class APIServer {
public:
    static constexpr int PORT = 32322;

    APIServer();
    ~APIServer();
    APIServer(const APIServer&) = delete;
    APIServer& operator=(const APIServer&) = delete;

    // Registers the resources and starts the server without blocking; false when it could not listen.
    bool Init();

private:
    std::vector<std::pair<std::string, httpserver::http_resource*>> resources() const;

    httpserver::create_webserver params;
    std::unique_ptr<httpserver::webserver> server;
    std::unique_ptr<PlayerResource> playerResource;
};
