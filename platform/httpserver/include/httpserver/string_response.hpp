/*
 * Keeps the reply body in a string of its own and hands out a view of it, so the view is valid
 * only while the response lives.
 */
#pragma once

#include <string>
#include <string_view>

#include "httpserver/http_response.hpp"

namespace httpserver {

class string_response : public http_response {
public:
    explicit string_response(std::string content = "", int response_code = 200,
                             const std::string& content_type = "text/plain")
        : http_response(response_code, content_type), content(std::move(content)) {}

    std::string_view get_body() const override { return content; }

private:
    std::string content;
};

} // namespace httpserver
