/*
 * Holds one request as parts parsed beforehand and answers lookups in them. A missing path piece,
 * argument or header reads as an empty string, and the path is split anew at each piece lookup.
 */
#include "httpserver/http_request.hpp"

#include "value_or_empty.hpp"

namespace httpserver {

http_request::http_request(std::string method, std::string path, std::string querystring, arg_map args,
                           header_map headers, std::string content)
    : method(std::move(method)), path(std::move(path)), querystring(std::move(querystring)), args(std::move(args)),
      headers(std::move(headers)), content(std::move(content)) {}

std::vector<std::string> http_request::get_path_pieces() const {
    return http::http_utils::tokenize_url(path);
}

std::string http_request::get_path_piece(int index) const {
    std::vector<std::string> pieces = get_path_pieces();
    // The sign is tested before the cast, which would turn -1 into a huge index.
    if (index < 0 || static_cast<size_t>(index) >= pieces.size()) {
        return "";
    }
    return pieces[index];
}

std::string http_request::get_arg(const std::string& key) const {
    return details::value_or_empty(args, key);
}

std::string http_request::get_header(const std::string& key) const {
    return details::value_or_empty(headers, key);
}

} // namespace httpserver
