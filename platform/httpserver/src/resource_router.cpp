#include "resource_router.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <mutex>

#include "httpserver/http_utils.hpp"
#include "httpserver/string_response.hpp"
#include "log.h"

namespace httpserver::details {

namespace {

using render_method = std::shared_ptr<http_response> (http_resource::*)(const http_request&);

// "/" followed by the pieces joined with "/".
std::string join_pieces(const std::vector<std::string>& pieces) {
    std::string key = "/";
    for (size_t i = 0; i < pieces.size(); i++) {
        if (i > 0) {
            key += '/';
        }
        key += pieces[i];
    }
    return key;
}

std::string key_of(const std::string& path, size_t* piece_count = nullptr) {
    std::vector<std::string> pieces = http::http_utils::tokenize_url(path);
    if (piece_count) {
        *piece_count = pieces.size();
    }
    return join_pieces(pieces);
}

render_method method_of(const std::string& method) {
    static const std::unordered_map<std::string, render_method> methods = {
        {"GET", &http_resource::render_GET},         {"POST", &http_resource::render_POST},
        {"PUT", &http_resource::render_PUT},         {"HEAD", &http_resource::render_HEAD},
        {"DELETE", &http_resource::render_DELETE},   {"TRACE", &http_resource::render_TRACE},
        {"OPTIONS", &http_resource::render_OPTIONS}, {"PATCH", &http_resource::render_PATCH},
        {"CONNECT", &http_resource::render_CONNECT},
    };
    auto it = methods.find(method);
    return it == methods.end() ? &http_resource::render : it->second;
}

// The host of a "scheme://[user@]host[:port]/..." text, or of a Host header's "host[:port]", lower case; "" when
// there is none (an Origin of "null" has none).
std::string host_of(const std::string& text, bool with_scheme) {
    size_t start = 0;
    if (with_scheme) {
        size_t scheme_end = text.find("://");
        if (scheme_end == std::string::npos) {
            return "";
        }
        start = scheme_end + 3;
    }
    size_t end = std::min(text.find_first_of("/?#", start), text.size());
    std::string authority = text.substr(start, end - start);
    size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        authority.erase(0, at + 1);
    }
    // A port follows the last colon, unless that colon is inside an IPv6 address in brackets.
    size_t colon = authority.rfind(':');
    if (colon != std::string::npos && (authority[0] != '[' || colon > authority.rfind(']'))) {
        authority.erase(colon);
    }
    std::transform(authority.begin(), authority.end(), authority.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return authority;
}

// A request a web page of another host made: its Origin, or failing that its Referer, names a host that is not
// the one the request was sent to. Clients that send neither (scripts, other players) are not concerned.
bool from_another_site(const http_request& request) {
    std::string source = request.get_header("Origin");
    if (source.empty()) {
        source = request.get_header("Referer");
    }
    if (source.empty()) {
        return false;
    }
    std::string host = host_of(source, true);
    return host.empty() || host != host_of(request.get_header("Host"), false);
}

std::shared_ptr<http_response> internal_error(const http_request& request, const char* why) {
    LogErr(QLXLogger::INSTANCE.HTTP, "%s %s: %s\n", request.get_method().c_str(), request.get_path().c_str(), why);
    return std::make_shared<string_response>("Internal Error", 500);
}

} // namespace

bool resource_router::add(const std::string& path, http_resource* resource, bool family) {
    if (resource == nullptr) {
        return false;
    }
    size_t piece_count;
    std::string key = key_of(path, &piece_count);
    std::unique_lock guard(lock);
    if (!entries.emplace(std::move(key), entry{resource, family}).second) {
        return false;
    }
    most_pieces = std::max(most_pieces, piece_count);
    return true;
}

void resource_router::remove(const std::string& path) {
    std::string key = key_of(path);
    std::unique_lock guard(lock);
    entries.erase(key);
}

http_resource* resource_router::find(const std::string& path) const {
    std::shared_lock guard(lock);
    // The key of the path's first pieces, up to the most any registered path has: a long request path costs no more
    // than a short one, and a short one allocates nothing.
    std::string key = "/";
    size_t piece_count = 0;
    for (size_t start = 0; start < path.size();) {
        size_t end = std::min(path.find('/', start), path.size());
        if (end > start && piece_count++ < most_pieces) {
            if (key.size() > 1) {
                key += '/';
            }
            key.append(path, start, end - start);
        }
        start = end + 1;
    }
    // Longest leading part first; only the whole path may reach a resource that is not a family.
    for (size_t count = std::min(piece_count, most_pieces);; count--) {
        auto it = entries.find(key);
        if (it != entries.end() && (count == piece_count || it->second.family)) {
            return it->second.resource;
        }
        if (count == 0) {
            return nullptr;
        }
        key.resize(std::max<size_t>(key.rfind('/'), 1));
    }
}

std::shared_ptr<http_response> resource_router::route(const http_request& request) const {
    http_resource* resource = find(request.get_path());
    if (resource == nullptr) {
        return std::make_shared<string_response>("Not Found", 404);
    }
    // Nothing a resource throws may reach the server library's C code.
    try {
        if (resource->changes_state(request) && from_another_site(request)) {
            LogWarn(QLXLogger::INSTANCE.HTTP, "Refusing %s %s from the web page of another site\n",
                    request.get_method().c_str(), request.get_path().c_str());
            return std::make_shared<string_response>("Forbidden: request from another site", 403);
        }
        std::shared_ptr<http_response> response = (resource->*method_of(request.get_method()))(request);
        return response ? response : internal_error(request, "resource gave no response");
    } catch (const std::exception& e) {
        return internal_error(request, e.what());
    } catch (...) {
        return internal_error(request, "resource threw an unknown exception");
    }
}

} // namespace httpserver::details
