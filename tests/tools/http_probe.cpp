// Runs HTTP client calls for the integration tests and prints each outcome as one JSON line on standard output;
// log lines go to standard error.
//   http_probe sync METHOD URL [BODY [HEADER...]]
//   http_probe async METHOD URL BODY [METHOD URL BODY]...
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <json/json.h>

#include "CurlManager.h"
#include "jsonutils.h"
#include "log.h"
#include "qlx-version.h"
#include "urlutils.h"

namespace {

void printLine(const Json::Value& v) {
    printf("%s\n", SaveJsonToString(v, "").c_str());
}

int runSync(int argc, char** argv) {
    std::string method = argv[2];
    std::string url = argv[3];
    std::string body = argc > 4 ? argv[4] : "";
    std::vector<std::string> headers(argv + std::min(argc, 5), argv + argc);
    std::string response = "left over";
    Json::Value out;
    out["result"] = urlHelper(method, url, body, response, headers, 5);
    out["response"] = response;
    printLine(out);
    return 0;
}

int runAsync(int argc, char** argv) {
    for (int i = 2; i + 2 < argc; i += 3) {
        int index = (i - 2) / 3;
        CurlManager::INSTANCE.add(argv[i + 1], argv[i], argv[i + 2], {}, [index](int status, const std::string& body) {
            Json::Value out;
            out["index"] = index;
            out["status"] = status;
            out["body"] = body;
            printLine(out);
        });
    }
    for (int turn = 0; turn < 1000 && CurlManager::INSTANCE.hasPending(); turn++) {
        CurlManager::INSTANCE.doProcessCurls();
        usleep(10000);
    }
    return CurlManager::INSTANCE.hasPending() ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4)
        return 2;
    SetLogFile("stderr", false);
    SetLogLevel("debug");
    curl_global_init(CURL_GLOBAL_ALL);
    Json::Value ua;
    ua["userAgent"] = std::string("QLX/") + getQLXVersionTriplet();
    printLine(ua);
    int rc = std::string(argv[1]) == "sync" ? runSync(argc, argv) : runAsync(argc, argv);
    fflush(stdout);
    curl_global_cleanup();
    return rc;
}
