#pragma once

#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "commands/Command.h"

// The reply to one HTTP request, filled in as the transfer goes on. It has no thread: each isDone() takes one
// non-blocking step, and deleting a pending result finishes the request for about a second at most.
class CURLResult : public Command::Result {
public:
    // args: the URL, then optionally the method ("POST" posts, anything else GETs) and the data to post.
    explicit CURLResult(const std::vector<std::string>& args);
    ~CURLResult() override;
    CURLResult(const CURLResult&) = delete;
    CURLResult& operator=(const CURLResult&) = delete;

    bool isDone() override;
    // True when the request could not be set up or a transfer step failed.
    bool isError() override;
    // Drops a transfer still going on; the result becomes an error.
    void abandon() override;

private:
    bool setUp(const std::string& url, const std::string& method, const std::string& data);
    // One transfer step; false when it failed, which releases the handles.
    bool step(int& running);
    // Takes the reply's content type once the transfer reports completion; false while it has not.
    bool takeCompletion();
    void finishPending();
    void release();

    CURL* easyHandle = nullptr;
    CURLM* multiHandle = nullptr;
    bool done = false;
};

// "URL": sends one GET or POST and answers with a CURLResult.
class URLCommand : public Command {
public:
    URLCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};
