#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "httpserver/http_request.hpp"
#include "httpserver/http_resource.hpp"
#include "httpserver/http_response.hpp"

namespace httpserver::details {

// The table of registered paths and the answer to one request: the resource it reaches, or the server's own reply
// when none does, when the resource fails or when it returns nothing.
class resource_router {
public:
    bool add(const std::string& path, http_resource* resource, bool family);
    void remove(const std::string& path);
    std::shared_ptr<http_response> route(const http_request& request) const;

private:
    struct entry {
        http_resource* resource;
        bool family;
    };

    http_resource* find(const std::string& path) const;

    // Registration may happen while workers route requests.
    mutable std::shared_mutex lock;
    // Keyed by the path's pieces joined with "/" after a leading "/", so "/a/b/" and "a//b" are one path.
    std::unordered_map<std::string, entry> entries;
    // The most pieces any registered path has had.
    size_t most_pieces = 0;
};

} // namespace httpserver::details
