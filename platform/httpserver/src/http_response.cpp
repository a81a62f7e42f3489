/*
 * Keeps the status code and headers of a reply. Content-Type is stored like any other header, so
 * with_header can replace it.
 */
#include "httpserver/http_response.hpp"

#include "value_or_empty.hpp"

namespace httpserver {

http_response::http_response(int response_code, const std::string& content_type) : response_code(response_code) {
    headers["Content-Type"] = content_type;
}

http_response& http_response::with_header(const std::string& key, const std::string& value) {
    // Setting a key again overwrites its earlier value.
    headers[key] = value;
    return *this;
}

std::string http_response::get_header(const std::string& key) const {
    return details::value_or_empty(headers, key);
}

} // namespace httpserver
