// Registrations, removals and look-ups from fuzz lines against the server's router, each look-up checked against a
// plain longest-prefix search over the registered paths' pieces:
//   +path   register a family (the path and everything below it)
//   =path   register the path alone
//   -path   remove a path
//   ?path   route a request for the path
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzInstall.h"
#include "httpserver.hpp"
#include "resource_router.hpp"

namespace {

class NamedResource : public httpserver::http_resource {
public:
    explicit NamedResource(std::string name) : name(std::move(name)) {}
    std::shared_ptr<httpserver::http_response> render(const httpserver::http_request&) override {
        return std::make_shared<httpserver::string_response>(name);
    }
    std::string name;
};

// The non-empty pieces between slashes, written out independently of the router's own splitting.
std::vector<std::string> piecesOf(std::string_view path) {
    std::vector<std::string> pieces;
    std::string current;
    for (char c : path) {
        if (c != '/') {
            current += c;
        } else if (!current.empty()) {
            pieces.push_back(current);
            current.clear();
        }
    }
    if (!current.empty())
        pieces.push_back(current);
    return pieces;
}

struct Expected {
    const NamedResource* resource;
    bool family;
};

std::string expectedAnswer(const std::map<std::vector<std::string>, Expected>& table,
                           const std::vector<std::string>& pieces) {
    for (size_t count = pieces.size() + 1; count-- > 0;) {
        auto it = table.find(std::vector<std::string>(pieces.begin(), pieces.begin() + count));
        if (it != table.end() && (count == pieces.size() || it->second.family))
            return it->second.resource->name;
    }
    return "Not Found";
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    SilenceFuzzLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    httpserver::details::resource_router router;
    std::vector<std::unique_ptr<NamedResource>> resources;
    std::map<std::vector<std::string>, Expected> table;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty())
            continue;
        std::string path(line.substr(1));
        std::vector<std::string> pieces = piecesOf(path);
        if (line[0] == '+' || line[0] == '=') {
            resources.push_back(std::make_unique<NamedResource>("r" + std::to_string(resources.size())));
            bool family = line[0] == '+';
            bool added = router.add(path, resources.back().get(), family);
            bool fresh = table.emplace(pieces, Expected{resources.back().get(), family}).second;
            if (added != fresh)
                abort();
        } else if (line[0] == '-') {
            router.remove(path);
            table.erase(pieces);
        } else if (line[0] == '?') {
            httpserver::http_request request("GET", path, "", {}, {}, "");
            std::string answer(router.route(request)->get_body());
            if (answer != expectedAnswer(table, pieces))
                abort();
        }
    }
    return 0;
}
