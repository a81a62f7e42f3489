// Runs one command through the registry, as a control surface of the daemon does, waits up to ten seconds for its
// result and prints it as one JSON line: {"done", "error", "text", "contentType"}. Log lines go to standard error.
//   command_probe NAME [ARG...]
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <json/json.h>

#include "commands/CommandManager.h"
#include "jsonutils.h"
#include "log.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s NAME [ARG...]\n", argv[0]);
        return 2;
    }
    SetLogFile("stderr", false);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CommandManager::INSTANCE.Init();
    std::unique_ptr<Command::Result> result =
        CommandManager::INSTANCE.run(argv[1], std::vector<std::string>(argv + 2, argv + argc));
    bool done = result->isDone();
    for (int i = 0; !done && i < 10000; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        done = result->isDone();
    }
    Json::Value out;
    out["done"] = done;
    out["error"] = result->isError();
    out["text"] = result->get();
    out["contentType"] = result->contentType();
    printf("%s\n", SaveJsonToString(out, "").c_str());
    result.reset();
    CommandManager::INSTANCE.Cleanup();
    curl_global_cleanup();
    return 0;
}
