/*
 * Runs short blocking requests through libcurl's easy interface. newCurlRequest prepares a handle,
 * which doCurlGet and doCurlPost perform and clean up. The reply reaches their string in pieces
 * through writeCallback and curlBufferWriter.
 */
#include "OLEDHttp.h"

#include <curl/curl.h>

namespace {

constexpr size_t MAX_REPLY_BYTES = 1024 * 1024;

size_t writeCallback(char* data, size_t size, size_t count, void* target) {
    return curlBufferWriter(data, size, count, static_cast<std::string*>(target));
}

} // namespace

// The caller owns the handle and must keep the body string alive until the transfer ends.
CURL* newCurlRequest(const std::string& url, int timeoutMs, std::string* body) {
    CURL* curl = curl_easy_init();
    if (!curl)
        return nullptr;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, (long)timeoutMs);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, body);
    return curl;
}

size_t curlBufferWriter(char* data, size_t size, size_t count, std::string* target) {
    // Replies are small JSON documents; anything past the cap ends the transfer.
    if (!target || target->size() + size * count > MAX_REPLY_BYTES)
        return 0;
    target->append(data, size * count);
    return size * count;
}

std::string doCurlGet(const std::string& url, int timeoutMs) {
    std::string body;
    CURL* curl = newCurlRequest(url, timeoutMs, &body);
    if (!curl)
        return body;
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return body;
}

void doCurlPost(const std::string& url, const std::string& body, int timeoutMs) {
    std::string reply;
    CURL* curl = newCurlRequest(url, timeoutMs, &reply);
    if (!curl)
        return;
    struct curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // curl does not copy this text, so body must live through curl_easy_perform.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, (long)body.size());
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // The handle refers to the list until it is cleaned up, so the list is freed last.
    curl_slist_free_all(headers);
}
