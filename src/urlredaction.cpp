#include "urlredaction.h"

std::string RedactURLCredentials(const std::string& text) {
    std::string out;
    size_t pos = 0;
    size_t scheme;
    while ((scheme = text.find("://", pos)) != std::string::npos) {
        size_t authority = scheme + 3;
        size_t end = text.find_first_of("/?#\"' \t\r\n\\", authority);
        size_t at = text.rfind('@', end == std::string::npos ? std::string::npos : end);
        out.append(text, pos, authority - pos);
        pos = authority;
        if (at != std::string::npos && at >= authority && (end == std::string::npos || at < end)) {
            out += "****";
            pos = at;
        }
    }
    out.append(text, pos, std::string::npos);
    return out;
}
