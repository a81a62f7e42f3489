#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Blocking HTTP calls over libcurl. Only http and https URLs are fetched. The HTTP status is not examined: an error
// page is a successful transfer and becomes the response.
bool urlHelper(const std::string& method, const std::string& url, const std::string& body, std::string& response,
               const std::vector<std::string>& headers, unsigned int timeoutSeconds);
bool urlHelper(const std::string& method, const std::string& url, const std::string& body, std::string& response,
               unsigned int timeoutSeconds);
bool urlHelper(const std::string& method, const std::string& url, std::string& response, unsigned int timeoutSeconds);

bool urlGet(const std::string& url, std::string& response);
bool urlPost(const std::string& url, const std::string& body, std::string& response);
bool urlPut(const std::string& url, const std::string& body, std::string& response);
// A DELETE carries no body: only POST and PUT post one.
bool urlDelete(const std::string& url, const std::string& body, std::string& response);
bool urlDelete(const std::string& url, std::string& response);

// A reply kept in memory may grow to this size; a longer one fails the transfer.
constexpr size_t MAX_URL_RESPONSE_BYTES = 4 * 1024 * 1024;

// libcurl write callback: appends size * count bytes to the std::string behind response, or takes nothing (which
// ends the transfer with CURLE_WRITE_ERROR) when the text would grow past MAX_URL_RESPONSE_BYTES.
size_t urlWriteData(void* data, size_t size, size_t count, void* response);
