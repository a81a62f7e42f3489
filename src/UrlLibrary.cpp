// The URL library's side of UrlModule: the core's HTTP helpers over libcurl.
#include <curl/curl.h>

#include "UrlModule.h"
#include "log.h"
#include "urlutils.h"

namespace {

class UrlLibrary : public UrlModule {
public:
    // The library keeps a logger of its own. The tools that load it answer on their standard output, where its lines
    // would run into the answer: a request that fails shows in the tool's own message.
    UrlLibrary() { SetLogFile("", false); }
    bool UrlGet(const std::string& url, std::string& response) override { return urlGet(url, response); }
    bool UrlPut(const std::string& url, const std::string& body, std::string& response) override {
        return urlPut(url, body, response);
    }
    std::string Escaped(const std::string& text) override {
        char* escaped = curl_easy_escape(nullptr, text.c_str(), (int)text.size());
        std::string out = escaped ? escaped : "";
        curl_free(escaped);
        return out;
    }
};

} // namespace

extern "C" void* qlxUrlModule() {
    static UrlLibrary library;
    return static_cast<UrlModule*>(&library);
}
