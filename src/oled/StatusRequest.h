#pragma once

#include <curl/curl.h>

#include <string>

// A GET that may outlive one wait: the run loop waits a little for the answer each iteration, and a slow answer is
// collected by a later iteration instead of being dropped. Only a request that fails or passes its limit is lost.
class StatusRequest {
public:
    enum class Result { Answered, Pending, Failed };

    // limitMs bounds the whole request, however many waits it spans.
    StatusRequest(std::string url, int limitMs);
    ~StatusRequest();
    StatusRequest(const StatusRequest&) = delete;
    StatusRequest& operator=(const StatusRequest&) = delete;

    // Starts a request when none is under way, then waits up to waitMs for it. Answered: body() holds the reply and
    // the next call starts a new request; Pending: still under way; Failed: no answer, the next call starts anew.
    Result poll(int waitMs);
    const std::string& body() const { return reply; }

private:
    bool start();
    void finish();

    std::string url;
    int limitMs;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    std::string reply;
};
