/*
 * Compares header names without regard to case and splits paths into pieces.
 */
#include "httpserver/http_utils.hpp"

#include <algorithm>
#include <cctype>

namespace httpserver::http {

bool header_comparator::operator()(const std::string& a, const std::string& b) const {
    // The characters are taken as unsigned because tolower is undefined for negative values other
    // than EOF.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) < std::tolower(y);
    });
}

std::vector<std::string> http_utils::tokenize_url(const std::string& str, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= str.size()) {
        size_t end = str.find(separator, start);
        if (end == std::string::npos) {
            end = str.size();
        }
        // Empty pieces are skipped, so "/a//b/" split at "/" gives "a" and "b".
        if (end > start) {
            pieces.emplace_back(str, start, end - start);
        }
        start = end + 1;
    }
    return pieces;
}

} // namespace httpserver::http
