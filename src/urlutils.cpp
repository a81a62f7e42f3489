#include "urlutils.h"

#include <algorithm>

#include "CurlTransfer.h"
#include "log.h"

namespace {

constexpr unsigned int DEFAULT_TIMEOUT_SECONDS = 30;

} // namespace

size_t urlWriteData(void* data, size_t size, size_t count, void* response) {
    size_t bytes = size * count;
    auto* text = static_cast<std::string*>(response);
    if (bytes > MAX_URL_RESPONSE_BYTES - std::min(text->size(), MAX_URL_RESPONSE_BYTES))
        return 0;
    text->append(static_cast<const char*>(data), bytes);
    return bytes;
}

bool urlHelper(const std::string& method, const std::string& url, const std::string& body, std::string& response,
               const std::vector<std::string>& headers, unsigned int timeoutSeconds) {
    response.clear();
    std::unique_ptr<CurlTransfer> transfer = CurlTransfer::Create(method, url, body, headers, timeoutSeconds);
    if (!transfer)
        return false;
    LogDebug(QLXLogger::INSTANCE.General, "Calling %s %s\n", method.c_str(), transfer->logURL().c_str());

    CURLcode status = curl_easy_perform(transfer->handle());
    response = std::move(transfer->response());
    if (status != CURLE_OK) {
        LogErr(QLXLogger::INSTANCE.General, "curl_easy_perform() failed (%s): %s\n", transfer->logURL().c_str(),
               curl_easy_strerror(status));
        return false;
    }
    LogDebug(QLXLogger::INSTANCE.General, "%s %s resp: %s\n", method.c_str(), transfer->logURL().c_str(),
             response.c_str());
    return true;
}

bool urlHelper(const std::string& method, const std::string& url, const std::string& body, std::string& response,
               unsigned int timeoutSeconds) {
    return urlHelper(method, url, body, response, {}, timeoutSeconds);
}

bool urlHelper(const std::string& method, const std::string& url, std::string& response, unsigned int timeoutSeconds) {
    return urlHelper(method, url, "", response, {}, timeoutSeconds);
}

bool urlGet(const std::string& url, std::string& response) {
    return urlHelper("GET", url, response, DEFAULT_TIMEOUT_SECONDS);
}

bool urlPost(const std::string& url, const std::string& body, std::string& response) {
    return urlHelper("POST", url, body, response, DEFAULT_TIMEOUT_SECONDS);
}

bool urlPut(const std::string& url, const std::string& body, std::string& response) {
    return urlHelper("PUT", url, body, response, DEFAULT_TIMEOUT_SECONDS);
}

bool urlDelete(const std::string& url, const std::string& body, std::string& response) {
    return urlHelper("DELETE", url, body, response, DEFAULT_TIMEOUT_SECONDS);
}

bool urlDelete(const std::string& url, std::string& response) {
    return urlHelper("DELETE", url, response, DEFAULT_TIMEOUT_SECONDS);
}
