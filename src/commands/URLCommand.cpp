#include "commands/URLCommand.h"

#include <chrono>
#include <thread>

#include "CurlTransfer.h"
#include "common.h"
#include "log.h"
#include "urlutils.h"

namespace {

// A result being deleted finishes its request for at most this many milliseconds.
const int MAX_FINISH_WAITS = 1000;

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The command is open to anyone who reaches the HTTP API, so it must not read local files or speak other protocols.
// A URL that libcurl cannot parse is left to fail in the transfer like any unreachable one.
bool isRefusedScheme(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    char* scheme = nullptr;
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
        return false;
    std::string name = toLowerCopy(scheme);
    curl_free(scheme);
    return name != "http" && name != "https";
}

} // namespace

CURLResult::CURLResult(const std::vector<std::string>& args) : Result("") {
    const std::string& url = args.at(0);
    LogDebug(QLXLogger::INSTANCE.Command, "URL: \"%s\"\n", CurlTransfer::RedactURL(url).c_str());
    std::string method = args.size() > 1 && !args[1].empty() ? args[1] : "GET";
    std::string data = args.size() > 2 ? args[2] : "";
    if (!setUp(url, method, data))
        release();
}

CURLResult::~CURLResult() {
    finishPending();
    release();
}

bool CURLResult::setUp(const std::string& url, const std::string& method, const std::string& data) {
    if (isRefusedScheme(url)) {
        LogWarn(QLXLogger::INSTANCE.Command, "Refusing URL \"%s\": only http and https are fetched\n",
                CurlTransfer::RedactURL(url).c_str());
        return false;
    }
    easyHandle = curl_easy_init();
    if (!easyHandle)
        return false;
    curl_easy_setopt(easyHandle, CURLOPT_NOSIGNAL, 1L);
    if (curl_easy_setopt(easyHandle, CURLOPT_URL, url.c_str()) != CURLE_OK ||
        CurlTransfer::AllowOnlyHttp(easyHandle) != CURLE_OK ||
        curl_easy_setopt(easyHandle, CURLOPT_WRITEFUNCTION, urlWriteData) != CURLE_OK ||
        curl_easy_setopt(easyHandle, CURLOPT_WRITEDATA, &m_result) != CURLE_OK)
        return false;
    // Only the exact method text posts; the data of a GET is not sent.
    if (method == "POST" &&
        (curl_easy_setopt(easyHandle, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)data.size()) != CURLE_OK ||
         curl_easy_setopt(easyHandle, CURLOPT_COPYPOSTFIELDS, data.c_str()) != CURLE_OK))
        return false;
    multiHandle = curl_multi_init();
    return multiHandle && curl_multi_add_handle(multiHandle, easyHandle) == CURLM_OK;
}

bool CURLResult::isError() {
    return !easyHandle || !multiHandle;
}

void CURLResult::abandon() {
    if (!done)
        release();
}

bool CURLResult::isDone() {
    if (isError() || done)
        return true;
    int running = 0;
    if (!step(running))
        return true;
    return running == 0 && takeCompletion();
}

bool CURLResult::step(int& running) {
    if (curl_multi_perform(multiHandle, &running) == CURLM_OK)
        return true;
    release();
    return false;
}

// Neither the transfer's outcome nor the HTTP status counts: an error page, or no reply at all, is a finished request.
// Only a reply too large to keep is an error.
bool CURLResult::takeCompletion() {
    int left = 0;
    CURLMsg* msg = curl_multi_info_read(multiHandle, &left);
    if (!msg || msg->msg != CURLMSG_DONE)
        return false;
    if (msg->data.result == CURLE_WRITE_ERROR) {
        LogWarn(QLXLogger::INSTANCE.Command, "Dropping a reply of more than %zu bytes\n", MAX_URL_RESPONSE_BYTES);
        release();
        m_result = "Reply too large";
        return true;
    }
    char* type = nullptr;
    if (curl_easy_getinfo(easyHandle, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        m_contentType = type;
    done = true;
    return true;
}

// Whoever drops a pending result still gets its request sent, unless it takes longer than about a second.
void CURLResult::finishPending() {
    for (int i = 0; !isError() && !done && i <= MAX_FINISH_WAITS; i++) {
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        int running = 0;
        if (step(running) && running == 0)
            takeCompletion();
    }
}

void CURLResult::release() {
    if (multiHandle && easyHandle)
        curl_multi_remove_handle(multiHandle, easyHandle);
    if (multiHandle)
        curl_multi_cleanup(multiHandle);
    if (easyHandle)
        curl_easy_cleanup(easyHandle);
    multiHandle = nullptr;
    easyHandle = nullptr;
}

URLCommand::URLCommand() : Command("URL") {
    args.push_back(CommandArg("name", "string", "URL"));
    CommandArg method("method", "string", "Method");
    method.defaultValue = "GET";
    method.contents = {"GET", "POST"};
    args.push_back(method);
    args.push_back(CommandArg("data", "string", "Post Data"));
}

std::unique_ptr<Command::Result> URLCommand::run(const std::vector<std::string>& args) {
    if (args.empty())
        return std::make_unique<ErrorResult>("Not found");
    return std::make_unique<CURLResult>(args);
}
