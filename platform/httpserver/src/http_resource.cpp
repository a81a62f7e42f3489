#include "httpserver/http_resource.hpp"

#include "httpserver/string_response.hpp"

namespace httpserver {

std::shared_ptr<http_response> http_resource::render(const http_request&) {
    return std::make_shared<string_response>("", 405);
}

} // namespace httpserver
