// Loads the settings of the installation it runs in, applies the operations named on its command line and
// prints what it saw as one JSON object. Its log goes to <installation>/probe.log.
//
//   settings_probe [--no-load] [operation]...
//     set KEY VALUE | get KEY DEFAULT | int KEY DEFAULT | modestr N | modename N | loglevels | locale
//     remove PATH | write PATH TEXT
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include <json/json.h>

#include "LocaleHolder.h"
#include "common.h"
#include "jsonutils.h"
#include "log.h"
#include "settings.h"

namespace {

Json::Value runOperation(char**& arg, char** end) {
    std::string op = *arg++;
    auto next = [&]() -> std::string {
        if (arg == end) {
            std::cerr << "settings_probe: missing argument for " << op << "\n";
            exit(2);
        }
        return *arg++;
    };
    if (op == "set") {
        std::string key = next();
        return SetSetting(key, next());
    }
    if (op == "get") {
        std::string key = next();
        return getSetting(key, next());
    }
    if (op == "int") {
        std::string key = next();
        return getSettingInt(key, atoi(next().c_str()));
    }
    if (op == "modestr")
        return getQLXmodeStr(atoi(next().c_str()));
    if (op == "modename") {
        char* name = modeToString(atoi(next().c_str()));
        Json::Value v(name);
        free(name);
        return v;
    }
    if (op == "loglevels")
        return QLXLogger::INSTANCE.GetLogLevelString();
    if (op == "locale")
        return LocaleHolder::GetLocale();
    if (op == "remove")
        return unlink(next().c_str()) == 0;
    if (op == "write") {
        std::string path = next();
        return PutFileContents(path, next());
    }
    std::cerr << "settings_probe: unknown operation " << op << "\n";
    exit(2);
}

} // namespace

int main(int argc, char** argv) {
    QLXLogger::INSTANCE.Init();
    SetLogFile(getQLXDDir("/probe.log").c_str(), false);
    char** arg = argv + 1;
    char** end = argv + argc;
    Json::Value out;
    if (arg != end && std::string(*arg) == "--no-load")
        arg++;
    else
        out["load"] = LoadSettings(argv[0]);
    out["results"] = Json::Value(Json::arrayValue);
    while (arg != end)
        out["results"].append(runOperation(arg, end));
    out["mode"] = getQLXmode();
    out["values"] = settings.values;
    out["installDir"] = getQLXDDir();
    out["mediaDir"] = getQLXMediaDir();
    std::cout << SaveJsonToString(out, "") << "\n";
    return 0;
}
