#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>

// Where the display program's requests go: the local web interface and the daemon's API, both on loopback.
constexpr const char* WEB_INTERFACE_URL = "http://127.0.0.1";
constexpr const char* DAEMON_API_URL = "http://127.0.0.1:32322";

// Appends size * count bytes to target; 0 (aborting the transfer) without a target.
size_t curlBufferWriter(char* data, size_t size, size_t count, std::string* target);
// An easy handle for url: no signals, redirects followed, at most timeoutMs in all, the body appended to body.
CURL* newCurlRequest(const std::string& url, int timeoutMs, std::string* body);
// A GET of url within timeoutMs; the body received (empty or partial when the transfer failed).
std::string doCurlGet(const std::string& url, int timeoutMs);
// A POST of a JSON body within timeoutMs; the reply is not looked at.
void doCurlPost(const std::string& url, const std::string& body, int timeoutMs);
