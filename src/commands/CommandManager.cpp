#include "commands/CommandManager.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "Events.h"
#include "MultiSync.h"
#include "commands/EventCommands.h"
#include "common.h"
#include "jsonutils.h"
#include "log.h"
#include "settings.h"

CommandManager CommandManager::INSTANCE;

namespace {

const size_t MQTT_COMMAND_TOPIC_LEN = 13; // "/set/command/"

std::string jsonToText(const Json::Value& v) {
    if (v.isString())
        return v.asString();
    if (v.isNull())
        return "";
    if (v.isBool())
        return v.asBool() ? "true" : "false";
    return SaveJsonToString(v, "");
}

std::vector<std::string> jsonArgsToTexts(const Json::Value& args) {
    std::vector<std::string> texts;
    if (args.isArray()) {
        for (const auto& a : args)
            texts.push_back(jsonToText(a));
    }
    return texts;
}

std::string joinTexts(const std::vector<std::string>& texts) {
    std::string out;
    for (size_t i = 0; i < texts.size(); i++)
        out += (i ? "," : "") + texts[i];
    return out;
}

} // namespace

int CommandArgInt(const std::string& text) {
    long v = strtol(text.c_str(), nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return (int)v;
}

bool CommandArgBool(const std::string& text) {
    return text == "true" || text == "1";
}

CommandManager::~CommandManager() {
    Cleanup();
}

void CommandManager::Init() {
    LoadPresets();
    // Built-in commands, in the order user interfaces have always listed them.
    addCommand(new TriggerPresetCommand());
    addCommand(new TriggerPresetInFutureCommand());
    addCommand(new TriggerPresetSlotCommand());
    addCommand(new TriggerMultiplePresetsCommand());
    addCommand(new TriggerMultiplePresetSlotsCommand());

    auto handler = [this](const std::string& topic, const std::string& payload) { HandleMQTTCommand(topic, payload); };
    Events::AddCallback("/set/command", handler);
    Events::AddCallback("/set/command/#", handler);
}

void CommandManager::Cleanup() {
    while (!commands.empty()) {
        auto it = commands.begin();
        Command* c = it->second;
        commands.erase(it);
        // The GPIO command belongs to the GPIO input layer, which deletes it itself.
        if (c->name != "GPIO")
            delete c;
    }
}

void CommandManager::addCommand(Command* command) {
    commands[command->name] = command;
}

void CommandManager::removeCommand(Command* command) {
    removeCommand(command->name);
}

void CommandManager::removeCommand(const std::string& name) {
    commands.erase(name);
}

std::unique_ptr<Command::Result> CommandManager::run(const std::string& name, const std::vector<std::string>& args) {
    auto it = commands.find(name);
    if (it == commands.end()) {
        LogWarn(QLXLogger::INSTANCE.Command, "No command found for \"%s\"\n", name.c_str());
        return std::make_unique<Command::ErrorResult>("No Command: " + name);
    }
    LogDebug(QLXLogger::INSTANCE.Command, "Running command \"%s\"\n", name.c_str());
    return it->second->run(args);
}

std::unique_ptr<Command::Result> CommandManager::run(const std::string& name, const Json::Value& args) {
    auto it = commands.find(name);
    if (it == commands.end()) {
        LogWarn(QLXLogger::INSTANCE.Command, "No command found for \"%s\"\n", name.c_str());
        return std::make_unique<Command::ErrorResult>("No Command: " + name);
    }
    std::vector<std::string> texts = jsonArgsToTexts(args);
    if (WillLog(LOG_DEBUG, QLXLogger::INSTANCE.Command))
        LogDebug(QLXLogger::INSTANCE.Command, "Running command \"%s(%s)\"\n", name.c_str(), joinTexts(texts).c_str());
    return it->second->run(texts);
}

std::unique_ptr<Command::Result> CommandManager::run(const Json::Value& command) {
    std::string name = command.isObject() ? command.get("command", "").asString() : "";
    if (command.isObject() && command.get("multisyncCommand", false).asBool()) {
        std::string hosts = command.get("multisyncHosts", "").asString();
        MultiSync::INSTANCE.SendQLXCommandPacket(hosts, name, jsonArgsToTexts(command["args"]));
        return std::make_unique<Command::Result>("Command Sent");
    }
    return run(name, command.isObject() ? command["args"] : Json::Value());
}

std::unique_ptr<Command::Result> CommandManager::runRemoteCommand(const std::string& remote, const std::string& command,
                                                                  const std::vector<std::string>& args) {
    std::string path = command;
    replaceAll(path, " ", "%20");
    Json::Value body;
    for (const auto& a : args)
        body.append(a);
    Json::Value urlArgs(Json::arrayValue);
    urlArgs.append("http://" + remote + ":32322/command/" + path);
    urlArgs.append("POST");
    urlArgs.append(SaveJsonToString(body, ""));
    return run("URL", urlArgs);
}

Json::Value CommandManager::getDescriptions() {
    Json::Value list;
    for (const auto& [name, c] : commands) {
        if (!c->hidden())
            list.append(c->getDescription());
    }
    return list;
}

void CommandManager::HandleMQTTCommand(const std::string& topic, const std::string& payload) {
    if (topic.size() <= MQTT_COMMAND_TOPIC_LEN) {
        Json::Value command;
        if (LoadJsonFromString(payload, command) && command.isObject()) {
            run(command);
        } else {
            LogWarn(QLXLogger::INSTANCE.Command, "Invalid JSON Payload: %s\n", payload.c_str());
        }
        return;
    }
    std::vector<std::string> parts = splitWithQuotes(topic.substr(MQTT_COMMAND_TOPIC_LEN), '/');
    std::string name = parts[0];
    std::vector<std::string> args(parts.begin() + 1, parts.end());
    bool replaced = false;
    for (auto& a : args) {
        if (a == "{Payload}") {
            a = payload;
            replaced = true;
        }
    }
    if (!replaced && !payload.empty())
        args.push_back(payload);
    run(name, args);
}

void CommandManager::LoadPresets() {
    LogDebug(QLXLogger::INSTANCE.Command, "Loading Command Presets\n");
    std::string path = getQLXMediaDir("/config/commandPresets.json");
    Json::Value file;
    if (FileExists(path)) {
        LoadJsonFromFile(path, file);
    } else {
        file["commands"] = convertOldEvents();
        SaveJsonToFile(file, path, "\t");
    }
    if (!file.isObject() || !file["commands"].isArray())
        return;
    for (const auto& entry : file["commands"]) {
        if (!entry.isObject())
            continue;
        presets[entry.get("name", "").asString()].append(entry);
    }
}

// Old installations kept one event file per major/minor pair; each becomes a preset entry without a slot.
Json::Value CommandManager::convertOldEvents() {
    Json::Value list(Json::arrayValue);
    for (int major = 1; major <= 25; major++) {
        for (int minor = 1; minor <= 25; minor++) {
            char id[6];
            snprintf(id, sizeof(id), "%02d_%02d", major, minor);
            std::string candidate = getQLXMediaDir("/events/") + id + ".vevt";
            if (!FileExists(candidate))
                continue;
            LogDebug(QLXLogger::INSTANCE.Command, "Converting old %s event to a Command Preset\n", id);
            Json::Value event;
            if (!LoadJsonFromFile(candidate, event) || !event.isObject())
                continue;
            event.removeMember("majorId");
            event.removeMember("minorId");
            event["presetSlot"] = 0;
            list.append(event);
        }
    }
    return list;
}

Json::Value CommandManager::ReplaceCommandKeywords(Json::Value command,
                                                   const std::map<std::string, std::string>& keywords) {
    if (command.isObject() && command.isMember("args") && command["args"].isArray()) {
        for (auto& a : command["args"])
            a = ReplaceKeywords(jsonToText(a), keywords);
    }
    return command;
}

void CommandManager::runPresetEntry(const Json::Value& entry, const std::map<std::string, std::string>& keywords) {
    // The result is dropped at once: a preset does not wait for work a command hands on.
    run(ReplaceCommandKeywords(entry, keywords));
}

bool CommandManager::TriggerPreset(const std::string& name) {
    return TriggerPreset(name, {});
}

bool CommandManager::TriggerPreset(const std::string& name, const std::map<std::string, std::string>& keywords) {
    if (!presets.isObject() || !presets.isMember(name))
        return false;
    for (const auto& entry : presets[name])
        runPresetEntry(entry, keywords);
    return true;
}

bool CommandManager::TriggerPreset(int slot) {
    return TriggerPreset(slot, {});
}

bool CommandManager::TriggerPreset(int slot, const std::map<std::string, std::string>& keywords) {
    if (!presets.isObject())
        return true;
    for (const auto& name : presets.getMemberNames()) {
        for (const auto& entry : presets[name]) {
            const Json::Value& s = entry["presetSlot"];
            int entrySlot = s.isInt() ? s.asInt() : (s.isString() ? CommandArgInt(s.asString()) : 0);
            if (entrySlot == slot)
                runPresetEntry(entry, keywords);
        }
    }
    return true;
}
