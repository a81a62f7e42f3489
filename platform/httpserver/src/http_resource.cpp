/*
 * Answers with an empty 405, and counts every method but GET, HEAD and OPTIONS, unknown ones
 * included, as changing state.
 */
#include "httpserver/http_resource.hpp"

#include "httpserver/string_response.hpp"

namespace httpserver {

std::shared_ptr<http_response> http_resource::render(const http_request&) {
    return std::make_shared<string_response>("", 405);
}

bool http_resource::changes_state(const http_request& req) const {
    const std::string& method = req.get_method();
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

} // namespace httpserver
