#pragma once

#include <map>
#include <string>
#include <vector>

namespace httpserver {
namespace http {

// Header names compare without regard to case, as HTTP defines them.
struct header_comparator {
    bool operator()(const std::string& a, const std::string& b) const;
};

class http_utils {
public:
    // Splits at the separator and drops empty parts: "/a//b/" gives {"a", "b"}.
    static std::vector<std::string> tokenize_url(const std::string& str, char separator = '/');
};

} // namespace http

using header_map = std::map<std::string, std::string, http::header_comparator>;
using arg_map = std::map<std::string, std::string>;

} // namespace httpserver
