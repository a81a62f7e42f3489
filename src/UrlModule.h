#pragma once

#include <string>

// The blocking HTTP helpers urlGet and urlPut in a library of their own, "libqlx-url.so" with libcurl, for a tool
// that must start without libcurl and makes its requests only for some of its actions: qlxmm loads it on its first
// request.
class UrlModule {
public:
    virtual ~UrlModule() = default;

    // The library's interface, loaded on first use; null when it cannot be loaded.
    static UrlModule* Get();

    virtual bool UrlGet(const std::string& url, std::string& response) = 0;
    virtual bool UrlPut(const std::string& url, const std::string& body, std::string& response) = 0;
    // The text as one path segment of a URL, percent-encoded by libcurl.
    virtual std::string Escaped(const std::string& text) = 0;
};
