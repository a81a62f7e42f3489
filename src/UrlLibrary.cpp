// The URL library's side of UrlModule: the core's HTTP helpers over libcurl.
#include "UrlModule.h"
#include "urlutils.h"

namespace {

class UrlLibrary : public UrlModule {
public:
    bool UrlGet(const std::string& url, std::string& response) override { return urlGet(url, response); }
    bool UrlPut(const std::string& url, const std::string& body, std::string& response) override {
        return urlPut(url, body, response);
    }
};

} // namespace

extern "C" void* qlxUrlModule() {
    static UrlLibrary library;
    return static_cast<UrlModule*>(&library);
}
