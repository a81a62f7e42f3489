/*
 * Queues HTTP requests from other threads and advances them on the main loop. add builds the
 * transfer and parks it under queueLock; each doProcessCurls call moves the queue into the multi
 * handle, lets libcurl progress, hands finished results to their callbacks and recomputes pending.
 */
#include "CurlManager.h"

#include "CurlTransfer.h"
#include "MainLoopWake.h"
#include "log.h"

CurlManager CurlManager::INSTANCE;

// Easy handles leave the multi handle before running.clear() destroys them, and the multi handle
// goes last. Callbacks of unfinished requests are not called.
CurlManager::~CurlManager() {
    for (auto& [handle, request] : running)
        curl_multi_remove_handle(multi, handle);
    running.clear();
    if (multi)
        curl_multi_cleanup(multi);
}

void CurlManager::add(const std::string& url, const std::string& method, const std::string& body,
                      const std::vector<std::string>& headers, CompletionCallback callback) {
    // A transfer that could not be created is queued as null, so its failure also reaches the
    // callback from doProcessCurls, with status 0.
    Request request{CurlTransfer::Create(method, url, body, headers, TIMEOUT_SECONDS), std::move(callback)};
    std::lock_guard<std::mutex> l(queueLock);
    queued.push_back(std::move(request));
    pending = true;
    MainLoopWake::INSTANCE.Wake();
}

void CurlManager::complete(Request& request, int status) {
    if (!request.callback)
        return;
    static const std::string empty;
    request.callback(status, request.transfer ? request.transfer->response() : empty);
}

// Moves the queued requests into the multi handle; a request that could not be set up fails at once.
void CurlManager::startQueued() {
    std::vector<Request> batch;
    {
        std::lock_guard<std::mutex> l(queueLock);
        // Swapping keeps the lock short and leaves it free while callbacks run, so a callback may
        // call add.
        batch.swap(queued);
    }
    for (Request& request : batch) {
        CURL* handle = request.transfer ? request.transfer->handle() : nullptr;
        if (!handle || curl_multi_add_handle(multi, handle) != CURLM_OK) {
            complete(request, 0);
            continue;
        }
        LogDebug(QLXLogger::INSTANCE.General, "Calling %s\n", request.transfer->logURL().c_str());
        running.emplace(handle, std::move(request));
    }
}

void CurlManager::finishDone() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        auto it = running.find(msg->easy_handle);
        if (it == running.end())
            continue;
        // Removing the handle invalidates msg, so the result is copied first.
        CURLcode result = msg->data.result;
        curl_multi_remove_handle(multi, msg->easy_handle);
        Request request = std::move(it->second);
        running.erase(it);
        int status = 0;
        // An HTTP error such as 404 is still CURLE_OK and passes its own status; a timeout gives
        // 0.
        if (result == CURLE_OK) {
            status = (int)request.transfer->httpStatus();
        } else {
            LogErr(QLXLogger::INSTANCE.General, "curl transfer failed (%s): %s\n", request.transfer->logURL().c_str(),
                   curl_easy_strerror(result));
        }
        complete(request, status);
    }
}

void CurlManager::doProcessCurls() {
    if (!multi)
        multi = curl_multi_init();
    if (!multi) {
        LogErr(QLXLogger::INSTANCE.General, "Unable to create curl multi handle\n");
        return;
    }
    startQueued();
    int stillRunning = 0;
    curl_multi_perform(multi, &stillRunning);
    finishDone();

    std::lock_guard<std::mutex> l(queueLock);
    // Recomputed under the lock, so a request added during this turn keeps pending true.
    pending = !running.empty() || !queued.empty();
}
