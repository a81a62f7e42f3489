#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <httpserver.hpp>
#include <json/json.h>

#include "commands/Command.h"
#include "commands/ResultFinisher.h"

// The one registry of named commands, and the place every control surface runs them. It is also the HTTP resource
// that lists the commands and presets and runs commands ("/command", "/commands", "/commandPresets").
class CommandManager : public httpserver::http_resource {
public:
    static CommandManager INSTANCE;

    CommandManager() = default;
    virtual ~CommandManager();
    CommandManager(const CommandManager&) = delete;
    CommandManager& operator=(const CommandManager&) = delete;

    void Init();
    void Cleanup();

    // Takes ownership; a command registered before under the same name is replaced and destroyed, with a warning.
    void addCommand(Command* command);
    void removeCommand(Command* command);
    void removeCommand(const std::string& name);
    // The command registered under this name, or null.
    Command* getCommand(const std::string& name);
    // Lets a result finish in the background, for callers that do not wait for what a command hands on.
    void Drop(std::unique_ptr<Command::Result> result);

    virtual std::unique_ptr<Command::Result> run(const std::string& name, const std::vector<std::string>& args);
    virtual std::unique_ptr<Command::Result> run(const std::string& name, const Json::Value& args);
    virtual std::unique_ptr<Command::Result> run(const Json::Value& command);
    virtual std::unique_ptr<Command::Result> runRemoteCommand(const std::string& remote, const std::string& command,
                                                              const std::vector<std::string>& args);

    Json::Value getDescriptions();

    std::shared_ptr<httpserver::http_response> render_GET(const httpserver::http_request& req) override;
    std::shared_ptr<httpserver::http_response> render_POST(const httpserver::http_request& req) override;
    // A GET of "/command/..." runs the command.
    bool changes_state(const httpserver::http_request& req) const override;

    // Command presets
    void LoadPresets();
    bool TriggerPreset(const std::string& name);
    bool TriggerPreset(const std::string& name, const std::map<std::string, std::string>& keywords);
    bool TriggerPreset(int slot);
    bool TriggerPreset(int slot, const std::map<std::string, std::string>& keywords);
    Json::Value ReplaceCommandKeywords(Json::Value command, const std::map<std::string, std::string>& keywords);

    // Runs a command that arrived on an MQTT "/set/command" topic (topic relative to the base topic).
    void HandleMQTTCommand(const std::string& topic, const std::string& payload);

private:
    std::shared_ptr<httpserver::http_response> describeCommands(const std::vector<std::string>& parts);
    std::shared_ptr<httpserver::http_response> runByName(const std::string& name, const std::vector<std::string>& args,
                                                         bool post);
    void runPresetEntry(const Json::Value& entry, const std::map<std::string, std::string>& keywords);
    bool waitForResult(std::unique_ptr<Command::Result>& result);
    std::shared_ptr<httpserver::http_response> resultResponse(std::unique_ptr<Command::Result> result, bool post);
    // Runs one command, refusing it when commands started by commands nest too deeply on this thread (a preset
    // that triggers itself, a playlist whose entry starts it again).
    static std::unique_ptr<Command::Result> runNested(Command& command, const std::vector<std::string>& args);
    Json::Value convertOldEvents();

    Json::Value presets;
    std::map<std::string, Command*> commands;
    ResultFinisher finisher;
    std::atomic<int> waitingRequests{0};
};

// Reads a command's numeric text argument: leading blanks and a sign allowed, stops at the first non-digit,
// no leading digits reads as 0; saturates instead of overflowing.
int CommandArgInt(const std::string& text);
// A command's flag argument is true exactly when its text is "true" or "1".
bool CommandArgBool(const std::string& text);
