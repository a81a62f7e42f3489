#pragma once

#include <string>
#include <vector>

#include "httpserver/http_utils.hpp"

namespace httpserver {

// One complete request as a resource sees it: path and arguments already URL-decoded, the whole body read.
class http_request {
public:
    http_request(std::string method, std::string path, std::string querystring, arg_map args, header_map headers,
                 std::string content);

    const std::string& get_method() const { return method; }
    const std::string& get_path() const { return path; }
    // The non-empty parts of the path.
    std::vector<std::string> get_path_pieces() const;
    // The part at index, or "" past the end.
    std::string get_path_piece(int index) const;
    // The query as it arrived, with its leading "?", or "" when there is none.
    const std::string& get_querystring() const { return querystring; }
    // The value of a query argument, "" when it is absent or has no value; the first wins when repeated.
    std::string get_arg(const std::string& key) const;
    const arg_map& get_args() const { return args; }
    // Header names are matched without regard to case; "" when absent.
    std::string get_header(const std::string& key) const;
    const header_map& get_headers() const { return headers; }
    const std::string& get_content() const { return content; }

private:
    std::string method;
    std::string path;
    std::string querystring;
    arg_map args;
    header_map headers;
    std::string content;
};

} // namespace httpserver
