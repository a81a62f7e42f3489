/*
 * Turns the entries of a plug-in's description file into commands that run scripts.
 * LoadPluginCommands checks each entry and registers a ScriptCommand with its folder, script and
 * description; run later builds the argument list and environment from these and starts a child
 * process.
 */
#include "commands/ScriptCommand.h"

#include <cstdio>
#include <cstring>

#include "ChildProcess.h"
#include "commands/CommandManager.h"
#include "common.h"
#include "jsonutils.h"
#include "log.h"
#include "settings.h"

namespace {

// Environment entries are formatted into buffers of 1,024 bytes, as the scripts have always received them.
std::string environmentEntry(const char* format, const std::string& value) {
    char buf[1024];
    // snprintf cuts a longer text and still terminates it: after "MEDIADIR=" there is room for
    // 1,014 bytes of the value. The format must hold exactly one %s.
    snprintf(buf, sizeof(buf), format, value.c_str());
    return buf;
}

} // namespace

ScriptCommand::ScriptCommand(const std::string& n, const std::string& dir, const std::string& script,
                             const Json::Value& description)
    : Command(n), commandsDir(dir), scriptName(script), descriptionJson(description) {}

Json::Value ScriptCommand::getDescription() {
    return descriptionJson;
}

std::unique_ptr<Command::Result> ScriptCommand::run(const std::vector<std::string>& args) {
    // The script's path comes first, as argv[0] by convention, and each call value follows as an
    // element of its own, so blanks in a value do not split it.
    std::vector<std::string> argv = {commandsDir + "/" + scriptName};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(argv[0], argv);
    child.setEnvironment({environmentEntry("MEDIADIR=%s", getQLXMediaDir()),
                          environmentEntry("QLXDIR=%s", getQLXDDir()), environmentEntry("SCRIPTDIR=%s", commandsDir)});
    LogDebug(QLXLogger::INSTANCE.Plugin, "Child process, calling %s for command: %s\n", scriptName.c_str(),
             name.c_str());
    if (!child.run())
        return std::make_unique<ErrorResult>("Could not start the script of " + name);
    if (child.execError()) {
        LogErr(QLXLogger::INSTANCE.Plugin, "We failed to exec our command callback:  %s\n",
               strerror(child.execError()));
        for (const auto& a : argv)
            LogErr(QLXLogger::INSTANCE.Plugin, "  %s\n", a.c_str());
    }
    LogExcess(QLXLogger::INSTANCE.Plugin, "Command parent process, resuming work.\n");
    return std::make_unique<Result>(name + " complete");
}

void LoadPluginCommands(const std::string& pluginName) {
    std::string dir = getQLXMediaDir("/plugins/" + pluginName + "/commands/");
    std::string descriptions = dir + "/descriptions.json";
    if (!FileExists(descriptions))
        return;
    Json::Value commands;
    if (!LoadJsonFromFile(descriptions, commands) || !commands.isArray())
        return;
    // The elements are const, so looking up a missing key yields null and does not insert it. The
    // object test has to come first, since JsonCpp allows key lookup only on objects and null.
    for (const auto& element : commands) {
        // A missing name is the empty name; a name or script that is not text declares nothing.
        if (!element.isObject() || !element["script"].isString() ||
            !(element["name"].isString() || element["name"].isNull()))
            continue;
        std::string script = element["script"].asString();
        if (!FileExists(dir + "/" + script))
            continue;
        // A copy is edited because the entry is const and its name is still read below. An entry
        // with "name", "script" and "args" keeps "name" and "args", which getDescription then
        // returns.
        Json::Value description = element;
        description.removeMember("script");
        CommandManager::INSTANCE.addCommand(new ScriptCommand(element["name"].asString(), dir, script, description));
    }
}
