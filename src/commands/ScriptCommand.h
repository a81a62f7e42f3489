#pragma once

#include <string>

#include <json/json.h>

#include "commands/Command.h"

// A command a user plug-in declares in its "commands/descriptions.json": running it runs the named script of
// that folder in a child process, with the call's argument values as its arguments, and waits for it.
class ScriptCommand : public Command {
public:
    ScriptCommand(const std::string& name, const std::string& commandsDir, const std::string& scriptName,
                  const Json::Value& description);

    Json::Value getDescription() override;
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;

private:
    std::string commandsDir; // ends in "/"
    std::string scriptName;
    Json::Value descriptionJson;
};

// Registers every command of the plug-in's description file whose script exists.
void LoadPluginCommands(const std::string& pluginName);
