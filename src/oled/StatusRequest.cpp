/*
 * Runs one curl transfer at a time in slices, through a multi handle. A non-null easy handle marks
 * a transfer under way: poll() starts one when it is null, and finish() nulls it again after
 * success or failure, while a pending transfer keeps it for the next call.
 */
#include "StatusRequest.h"

#include <chrono>
#include <utility>

#include "OLEDHttp.h"

StatusRequest::StatusRequest(std::string url, int limitMs) : url(std::move(url)), limitMs(limitMs) {
    multi = curl_multi_init();
}

StatusRequest::~StatusRequest() {
    finish();
    if (multi)
        curl_multi_cleanup(multi);
}

bool StatusRequest::start() {
    reply.clear();
    CURL* curl = newCurlRequest(url, limitMs, &reply);
    if (!curl)
        return false;
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
        curl_easy_cleanup(curl);
        return false;
    }
    easy = curl;
    return true;
}

void StatusRequest::finish() {
    if (!easy)
        return;
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    easy = nullptr;
}

StatusRequest::Result StatusRequest::poll(int waitMs) {
    if (!multi || (!easy && !start()))
        return Result::Failed;
    // Even a waitMs of 0 drives the transfer once, since the deadline is checked only after that.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            finish();
            return Result::Failed;
        }
        int queued = 0;
        if (CURLMsg* msg = curl_multi_info_read(multi, &queued); msg && msg->msg == CURLMSG_DONE) {
            // Read before finish(), because the message does not survive the removal of its
            // handle.
            bool ok = msg->data.result == CURLE_OK;
            finish();
            return ok ? Result::Answered : Result::Failed;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return Result::Pending;
        curl_multi_poll(multi, nullptr, 0, (int)left.count(), nullptr);
    }
}
