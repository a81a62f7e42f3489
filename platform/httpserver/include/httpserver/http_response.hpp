#pragma once

#include <string>
#include <string_view>

#include "httpserver/http_utils.hpp"

namespace httpserver {

// A reply: status, headers (the content type among them) and a body that subclasses provide.
class http_response {
public:
    explicit http_response(int response_code = 200, const std::string& content_type = "text/plain");
    virtual ~http_response() = default;

    int get_response_code() const { return response_code; }
    http_response& with_header(const std::string& key, const std::string& value);
    std::string get_header(const std::string& key) const;
    const header_map& get_headers() const { return headers; }
    // The bytes sent; they must stay unchanged while the response is alive.
    virtual std::string_view get_body() const { return {}; }

private:
    int response_code;
    header_map headers;
};

} // namespace httpserver
