#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>

class CurlTransfer;

// Asynchronous HTTP transfers on libcurl's multi interface, advanced by the main loop without blocking. Requests
// may be added from any thread; each completion callback runs once, on the thread calling doProcessCurls.
class CurlManager {
public:
    // HTTP status (0 when the transfer failed) and the response body.
    using CompletionCallback = std::function<void(int status, const std::string& body)>;

    static CurlManager INSTANCE;

    ~CurlManager();

    void add(const std::string& url, const std::string& method, const std::string& body,
             const std::vector<std::string>& headers, CompletionCallback callback);

    // Read by the main loop every turn without the lock.
    bool hasPending() const { return pending.load(std::memory_order_acquire); }

    void doProcessCurls();

private:
    struct Request {
        std::unique_ptr<CurlTransfer> transfer;
        CompletionCallback callback;
    };

    void startQueued();
    void finishDone();
    void complete(Request& request, int status);

    static constexpr unsigned int TIMEOUT_SECONDS = 30;

    CURLM* multi = nullptr;           // main loop only
    std::map<CURL*, Request> running; // main loop only
    std::mutex queueLock;
    std::vector<Request> queued; // guarded by queueLock
    std::atomic<bool> pending{false};
};
