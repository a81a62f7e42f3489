#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>

class QLXLoggerInstance;

// One configured libcurl easy transfer with the body, header list and response text it points at, so they live
// exactly as long as the handle. Shared by the blocking helpers and CurlManager so both send the same requests.
class CurlTransfer {
public:
    // Returns null (after logging why) when the handle cannot be created or configured.
    static std::unique_ptr<CurlTransfer> Create(const std::string& method, const std::string& url,
                                                const std::string& body, const std::vector<std::string>& headers,
                                                unsigned int timeoutSeconds);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    CURL* handle() const { return curl; }
    const std::string& response() const { return responseText; }
    std::string& response() { return responseText; }
    long httpStatus() const;
    // The URL as it may be logged: without user name and password.
    const std::string& logURL() const { return urlForLog; }

    static std::string RedactURL(const std::string& url);
    // Lets the handle speak http and https only, also when it follows a redirect.
    static CURLcode AllowOnlyHttp(CURL* handle);
    static bool IsJsonBody(const std::string& body);

    // A libcurl option as set, with the line to log (one %s: libcurl's text) when setting it failed.
    struct OptionResult {
        CURLcode status;
        const char* error;
    };
    // Logs the first option that failed; true when every one was set.
    static bool CheckOptions(std::initializer_list<OptionResult> results, QLXLoggerInstance& log);
    // A handle of its own for a caller that keeps it between requests: no signals, the answer appended to response
    // (bounded: an endless one ends the transfer), http and https only, redirects too. Null (logged) when it
    // cannot be made or set up.
    static CURL* CreateKeptHandle(std::string& response, QLXLoggerInstance& log);

private:
    CurlTransfer(const std::string& url, const std::string& body);
    bool configure(const std::string& method, const std::vector<std::string>& headers, unsigned int timeoutSeconds);

    CURL* curl = nullptr;
    struct curl_slist* headerList = nullptr;
    std::string url;
    std::string urlForLog;
    std::string body;
    std::string responseText;
    std::string userAgent;
};
