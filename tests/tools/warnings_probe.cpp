// Drives WarningHolder for the integration tests from commands on standard input, one per line:
// start, stop, listen, unlisten, add TEXT, timeout SECONDS TEXT, remove TEXT, get, write TEXT, clear, and fatal,
// which makes the listener take the daemon's fatal path on the notify thread: stop the thread, then exit(3).
// Every command answers "ok" (get answers with the JSON list); the listener prints "listener <JSON list>".
#include <cstdio>
#include <iostream>
#include <string>

#include <json/json.h>

#include "Warnings.h"
#include "jsonutils.h"
#include "log.h"
#include "settings.h"

namespace {

std::string toJson(const std::list<std::string>& texts) {
    Json::Value list(Json::arrayValue);
    for (const std::string& t : texts)
        list.append(t);
    return SaveJsonToString(list, "");
}

class PrintingListener : public WarningListener {
public:
    void handleWarnings(std::list<std::string>& warnings) override {
        printf("listener %s\n", toJson(warnings).c_str());
        fflush(stdout);
    }
};

class FatalListener : public WarningListener {
public:
    void handleWarnings(std::list<std::string>&) override {
        WarningHolder::StopNotifyThread();
        exit(3);
    }
};

std::string rest(const std::string& line, size_t words) {
    size_t pos = 0;
    for (size_t i = 0; i < words && pos != std::string::npos; i++) {
        pos = line.find(' ', pos);
        if (pos != std::string::npos)
            pos++;
    }
    return pos == std::string::npos ? "" : line.substr(pos);
}

} // namespace

int main(int, char** argv) {
    SetLogFile("stderr", false);
    LoadSettings(argv[0]);
    PrintingListener listener;
    FatalListener fatal;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::string command = line.substr(0, line.find(' '));
        if (command == "start")
            WarningHolder::StartNotifyThread();
        else if (command == "stop")
            WarningHolder::StopNotifyThread();
        else if (command == "listen")
            WarningHolder::AddWarningListener(&listener);
        else if (command == "fatal")
            WarningHolder::AddWarningListener(&fatal);
        else if (command == "unlisten")
            WarningHolder::RemoveWarningListener(&listener);
        else if (command == "add")
            WarningHolder::AddWarning(rest(line, 1));
        else if (command == "timeout")
            WarningHolder::AddWarningTimeout(rest(line, 2), std::stoi(rest(line, 1)));
        else if (command == "remove")
            WarningHolder::RemoveWarning(rest(line, 1));
        else if (command == "write")
            WarningHolder::writeWarningsFile(rest(line, 1));
        else if (command == "clear")
            WarningHolder::clearWarningsFile();
        else if (command == "get") {
            printf("%s\n", toJson(WarningHolder::GetWarnings()).c_str());
            fflush(stdout);
            continue;
        }
        printf("ok\n");
        fflush(stdout);
    }
    // Ends without stopping the notify thread, as a program leaving early during start-up would.
    return 0;
}
