#pragma once

#include <string>

namespace httpserver::details {

// The value stored under key, or "" when there is none.
template <typename Map> std::string value_or_empty(const Map& map, const std::string& key) {
    auto it = map.find(key);
    return it == map.end() ? std::string() : it->second;
}

} // namespace httpserver::details
