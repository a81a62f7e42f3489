/*
 * Turns raw bytes into an HTTP request and hands it to the API resources within the process, with
 * no socket between. The parser cuts pieces off the front of string views: first the request line,
 * then the headers, and what is left becomes the body. It rejects no input; missing parts get
 * defaults, such as "/" for the target.
 */
#include "FuzzRequest.h"

#include <cctype>
#include <string_view>

#include "Player.h"
#include "PlayerResource.h"
#include "commands/CommandManager.h"
#include "resource_router.hpp"

namespace {

// Gives -1 for anything but a hex digit. The casts are needed because the ctype functions are
// undefined for negative char values.
int hexValue(char c) {
    if (std::isdigit((unsigned char)c))
        return c - '0';
    c = (char)std::tolower((unsigned char)c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string decoded(std::string_view text, bool plusIsSpace) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        // Both digits must be there: "%41" becomes 4 * 16 + 1 = 65, "A", while "%4" at the end or
        // "%zz" keeps its percent sign and the scan goes on with the next character.
        if (text[i] == '%' && i + 2 < text.size()) {
            int h = hexValue(text[i + 1]);
            int l = hexValue(text[i + 2]);
            if (h >= 0 && l >= 0) {
                out += (char)(h * 16 + l);
                i += 2;
                continue;
            }
        }
        out += plusIsSpace && text[i] == '+' ? ' ' : text[i];
    }
    return out;
}

// Cuts one line off the front of text, ended by LF or CRLF. Without a newline the whole rest is
// the line and text becomes empty, which ends the callers' loops.
std::string_view nextLine(std::string_view& text) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// Splits before decoding, so an encoded "%26" or "%3D" stays part of a name or value. "a=1&b&a=2"
// gives a the value "1" and b an empty one: try_emplace keeps the first of a repeated name.
httpserver::arg_map argumentsOf(std::string_view query) {
    httpserver::arg_map args;
    while (!query.empty()) {
        size_t end = query.find('&');
        std::string_view pair = query.substr(0, end);
        query.remove_prefix(end == std::string_view::npos ? query.size() : end + 1);
        size_t equals = pair.find('=');
        std::string name = decoded(pair.substr(0, equals), true);
        std::string value = equals == std::string_view::npos ? "" : decoded(pair.substr(equals + 1), true);
        args.try_emplace(name, value);
    }
    return args;
}

} // namespace

httpserver::http_request FuzzRequest(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string_view first = nextLine(text);
    size_t space = first.find(' ');
    std::string method(first.substr(0, space));
    std::string_view target = space == std::string_view::npos ? "/" : first.substr(space + 1);
    size_t mark = target.find('?');
    // Keeps the question mark, while query drops it: "/player?x=1" gives "?x=1" here and "x=1"
    // there.
    std::string querystring = mark == std::string_view::npos ? "" : std::string(target.substr(mark));
    std::string_view query = mark == std::string_view::npos ? "" : target.substr(mark + 1);
    httpserver::header_map headers;
    while (!text.empty()) {
        std::string_view line = nextLine(text);
        if (line.empty())
            break;
        size_t colon = line.find(':');
        std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        headers.try_emplace(std::string(line.substr(0, colon)), std::string(value));
    }
    // In the path a plus sign stays a plus; only in arguments does it mean a space.
    return httpserver::http_request(method, decoded(target.substr(0, mark), false), querystring, argumentsOf(query),
                                    headers, std::string(text));
}

void RouteApiRequest(const httpserver::http_request& request) {
    static PlayerResource playerResource;
    // Built on the first request and kept for the run. It holds pointers to the resources, so
    // these are static or singletons and outlive each request.
    static httpserver::details::resource_router* router = [] {
        auto* r = new httpserver::details::resource_router;
        r->add("/qlxd", &playerResource, true);
        r->add("/command", &CommandManager::INSTANCE, true);
        r->add("/commands", &CommandManager::INSTANCE, true);
        r->add("/commandPresets", &CommandManager::INSTANCE, true);
        r->add("/player", &Player::INSTANCE, true);
        return r;
    }();
    std::shared_ptr<httpserver::http_response> reply = router->route(request);
    // The server reads the body and every header out of the reply.
    volatile size_t seen = reply->get_body().size();
    for (const auto& [key, value] : reply->get_headers())
        seen = seen + key.size() + value.size();
    (void)seen;
}
