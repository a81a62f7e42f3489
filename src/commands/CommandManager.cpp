/*
 * Keeps the registry of commands by name and runs them for HTTP requests, MQTT messages, presets
 * and other commands. Requests are reduced to a name and a list of texts, then pass through
 * runNested, which limits how deep commands may start each other. HTTP requests and presets hand
 * results they do not wait for to the finisher. Init loads the presets and registers the built-in
 * commands before it subscribes to MQTT; Cleanup stops the finisher before it destroys the
 * commands.
 */
#include "commands/CommandManager.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

#include "CurlTransfer.h"
#include "Events.h"
#include "MultiSync.h"
#include "commands/EventCommands.h"
#include "commands/MediaCommands.h"
#include "commands/NestingGuard.h"
#include "commands/PlaylistCommands.h"
#include "commands/URLCommand.h"
#include "commands/VolumeCommands.h"
#include "common.h"
#include "jsonutils.h"
#include "log.h"
#include "settings.h"

CommandManager CommandManager::INSTANCE;

namespace {

const size_t MQTT_COMMAND_TOPIC_LEN = 13; // "/set/command/"

// Strings come back without JSON quotes and null as empty text; numbers, arrays and objects are
// written out as JSON.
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

// The arguments as a log line shows them: URLs without their user name and password.
std::string joinTextsForLog(const std::vector<std::string>& texts) {
    std::string out;
    for (size_t i = 0; i < texts.size(); i++) {
        const std::string& text = texts[i];
        out += (i ? "," : "") + (text.find("://") != std::string::npos ? CurlTransfer::RedactURL(text) : text);
    }
    return out;
}

using Response = std::shared_ptr<httpserver::http_response>;

// An HTTP request waits this many milliseconds at most for a command's background work.
const int MAX_RESULT_WAITS = 1000;
// At most this many server threads wait for command results at once, so the others keep answering requests.
const int MAX_WAITING_REQUESTS = 4;

Response textResponse(const std::string& text, int code, const std::string& contentType = "text/plain") {
    return std::make_shared<httpserver::string_response>(text, code, contentType);
}

Response notFoundResponse() {
    return textResponse("Not Found", 404);
}

Response jsonResponse(const Json::Value& value) {
    return textResponse(SaveJsonToString(value, "  "), 200, "application/json");
}

// The presets file as it is now, not the presets loaded at start-up; null when it is missing or broken.
Json::Value loadPresetsFile() {
    Json::Value file;
    std::string path = getQLXMediaDir("/config/commandPresets.json");
    if (FileExists(path))
        LoadJsonFromFile(path, file);
    return file;
}

// The entries of a presets file, null when it has none.
Json::Value presetEntries(const Json::Value& file) {
    // The type is tested first because looking up a key in a JSON value that is an array or text
    // throws.
    return file.isObject() && file["commands"].isArray() ? file["commands"] : Json::Value();
}

std::string presetName(const Json::Value& entry) {
    return entry.isObject() ? jsonToText(entry["name"]) : "";
}

Response describePresets(const std::vector<std::string>& parts, bool namesOnly) {
    Json::Value file = loadPresetsFile();
    Json::Value entries = presetEntries(file);
    // parts[0] is the word commandPresets, so a second part is a preset name; the first entry with
    // that name answers, even when several share it.
    if (parts.size() > 1) {
        for (const auto& entry : entries) {
            if (entry.isObject() && presetName(entry) == parts[1])
                return jsonResponse(entry);
        }
        return notFoundResponse();
    }
    if (!namesOnly)
        return jsonResponse(file);
    Json::Value names = entries.isNull() ? Json::Value() : Json::Value(Json::arrayValue);
    for (const auto& entry : entries)
        names.append(presetName(entry));
    return jsonResponse(names);
}

// A body that is empty or no JSON holds no values; only an array holds any.
std::vector<std::string> bodyArguments(const std::string& body) {
    Json::Value values;
    if (!body.empty())
        LoadJsonFromString(body, values);
    return jsonArgsToTexts(values);
}

} // namespace

// Text without a leading number gives 0 and a tail is ignored, so 12abc gives 12. Values beyond
// int are held at its limits: 99999999999 gives 2147483647.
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
    addCommand(new StopPlaylistCommand());
    addCommand(new StopGracefullyPlaylistCommand());
    addCommand(new RestartPlaylistCommand());
    addCommand(new NextPlaylistCommand());
    addCommand(new PrevPlaylistCommand());
    addCommand(new StartPlaylistCommand());
    addCommand(new TogglePlaylistCommand());
    addCommand(new StartPlaylistAtCommand());
    addCommand(new StartPlaylistAtRandomCommand());
    addCommand(new InsertPlaylistCommand());
    addCommand(new InsertPlaylistImmediate());
    addCommand(new InsertRandomItemFromPlaylistCommand());
    addCommand(new PlayMediaCommand());
    addCommand(new PlaylistPauseCommand());
    addCommand(new PlaylistResumeCommand());
    addCommand(new TriggerPresetCommand());
    addCommand(new TriggerPresetInFutureCommand());
    addCommand(new TriggerPresetSlotCommand());
    addCommand(new TriggerMultiplePresetsCommand());
    addCommand(new TriggerMultiplePresetSlotsCommand());
    addCommand(new RunScriptEvent());
    addCommand(new StartEffectCommand());
    addCommand(new StartVSEQAsEffectCommand());
    addCommand(new StopVSEQAsEffectCommand());
    addCommand(new StopEffectCommand());
    addCommand(new StopAllEffectsCommand());
    addCommand(new SetVolumeCommand());
    addCommand(new AdjustVolumeCommand());
    addCommand(new IncreaseVolumeCommand());
    addCommand(new DecreaseVolumeCommand());
    addCommand(new URLCommand());
    addCommand(new AllLightsOffCommand());
    addCommand(new TriggerRemotePresetCommand());
    addCommand(new TriggerRemotePresetSlotCommand());
    addCommand(new StartRemoteEffectCommand());
    addCommand(new StopRemoteEffectCommand());
    addCommand(new RunRemoteScriptEvent());
    addCommand(new StartRemoteVSEQEffectCommand());
    addCommand(new StartRemotePlaylistCommand());
    // The stops for background media come after the long-standing list, so that its order stays as it was.
    addCommand(new StopMediaCommand());
    addCommand(new StopAllMediaCommand());

    // One handler serves both topics, as HandleMQTTCommand tells them apart by length. It captures
    // this, so the manager has to outlive the subscriptions.
    auto handler = [this](const std::string& topic, const std::string& payload) { HandleMQTTCommand(topic, payload); };
    Events::AddCallback("/set/command", handler);
    Events::AddCallback("/set/command/#", handler);
}

namespace {

// The registry owns what it holds, except the GPIO command: the GPIO input layer deletes that one itself.
void destroyOwned(Command* command) {
    if (command->name != "GPIO")
        delete command;
}

} // namespace

void CommandManager::Cleanup() {
    finisher.Stop();
    while (!commands.empty()) {
        // The entry leaves the map before its command is destroyed, so the map does not hold a
        // dangling pointer meanwhile. Taking begin() afresh on each pass keeps the loop valid even
        // if a destructor changes the registry.
        auto it = commands.begin();
        Command* c = it->second;
        commands.erase(it);
        destroyOwned(c);
    }
}

void CommandManager::addCommand(Command* command) {
    // The lookup creates a null entry for a new name, which the last line fills. Registering the
    // same object again changes nothing; without the pointer comparison it would be deleted while
    // still in use.
    Command*& entry = commands[command->name];
    if (entry && entry != command) {
        LogWarn(QLXLogger::INSTANCE.Command, "Replacing the command \"%s\" registered before\n", command->name.c_str());
        destroyOwned(entry);
    }
    entry = command;
}

void CommandManager::removeCommand(Command* command) {
    removeCommand(command->name);
}

void CommandManager::removeCommand(const std::string& name) {
    // Only the map entry goes; the object is not deleted, so it is the caller's to dispose of.
    commands.erase(name);
}

Command* CommandManager::getCommand(const std::string& name) {
    auto it = commands.find(name);
    return it == commands.end() ? nullptr : it->second;
}

std::unique_ptr<Command::Result> CommandManager::runNested(Command& command, const std::vector<std::string>& args) {
    // The guard stays in this frame until command.run returns, so a command that runs another
    // comes back here with the outer guards still standing. A preset that triggers itself thus
    // ends in an error result instead of exhausting the stack.
    NestingGuard guard;
    if (guard.tooDeep()) {
        LogErr(QLXLogger::INSTANCE.Command,
               "Not running command \"%s\": commands started by commands are nested %d deep, a preset or "
               "playlist probably starts itself\n",
               command.name.c_str(), guard.outerLevels());
        return std::make_unique<Command::ErrorResult>("Commands nested too deeply");
    }
    return command.run(args);
}

std::unique_ptr<Command::Result> CommandManager::run(const std::string& name, const std::vector<std::string>& args) {
    auto it = commands.find(name);
    if (it == commands.end()) {
        LogWarn(QLXLogger::INSTANCE.Command, "No command found for \"%s\"\n", name.c_str());
        return std::make_unique<Command::ErrorResult>("No Command: " + name);
    }
    LogDebug(QLXLogger::INSTANCE.Command, "Running command \"%s\"\n", name.c_str());
    return runNested(*it->second, args);
}

std::unique_ptr<Command::Result> CommandManager::run(const std::string& name, const Json::Value& args) {
    auto it = commands.find(name);
    if (it == commands.end()) {
        LogWarn(QLXLogger::INSTANCE.Command, "No command found for \"%s\"\n", name.c_str());
        return std::make_unique<Command::ErrorResult>("No Command: " + name);
    }
    std::vector<std::string> texts = jsonArgsToTexts(args);
    if (WillLog(LOG_DEBUG, QLXLogger::INSTANCE.Command))
        LogDebug(QLXLogger::INSTANCE.Command, "Running command \"%s(%s)\"\n", name.c_str(),
                 joinTextsForLog(texts).c_str());
    return runNested(*it->second, texts);
}

std::unique_ptr<Command::Result> CommandManager::run(const Json::Value& command) {
    // Outside input: keys of the wrong type must not throw.
    std::string name = command.isObject() ? jsonToText(command["command"]) : "";
    // With the multisync flag the command is only sent to the named hosts and does not run here;
    // the answer says that it was sent, not that it worked. The flag must be a JSON boolean, so
    // the text "true" does not set it.
    if (command.isObject() && command["multisyncCommand"].isBool() && command["multisyncCommand"].asBool()) {
        std::string hosts = jsonToText(command["multisyncHosts"]);
        MultiSync::INSTANCE.SendQLXCommandPacket(hosts, name, jsonArgsToTexts(command["args"]));
        return std::make_unique<Command::Result>("Command Sent");
    }
    return run(name, command.isObject() ? command["args"] : Json::Value());
}

std::unique_ptr<Command::Result> CommandManager::runRemoteCommand(const std::string& remote, const std::string& command,
                                                                  const std::vector<std::string>& args) {
    std::string path = command;
    // A space may not stand in a URL, so Test Start becomes Test%20Start.
    replaceAll(path, " ", "%20");
    // Without arguments this stays null instead of becoming an array; bodyArguments reads both as
    // no arguments.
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

Response CommandManager::render_GET(const httpserver::http_request& req) {
    std::vector<std::string> parts = httpserver::http::http_utils::tokenize_url(req.get_path());
    if (parts.empty())
        return notFoundResponse();
    if (parts[0] == "commands")
        return describeCommands(parts);
    if (parts[0] == "commandPresets")
        return describePresets(parts, req.get_arg("names") == "true");
    // For GET the arguments are the rest of the path: /command/Test Stop has none, and
    // /command/Test Start/1000 passes 1000 as the first. The size test also keeps begin() + 2
    // within the list.
    if (parts[0] == "command" && parts.size() > 1)
        return runByName(parts[1], std::vector<std::string>(parts.begin() + 2, parts.end()), false);
    return notFoundResponse();
}

// A GET under command runs a command, so it counts as a state change whatever the base class says.
bool CommandManager::changes_state(const httpserver::http_request& req) const {
    return http_resource::changes_state(req) || req.get_path_piece(0) == "command";
}

Response CommandManager::render_POST(const httpserver::http_request& req) {
    std::vector<std::string> parts = httpserver::http::http_utils::tokenize_url(req.get_path());
    if (parts.empty() || parts[0] != "command")
        return notFoundResponse();
    // With a name in the path the body is just the argument array, and further path parts are
    // ignored; without one the body is a whole command object.
    if (parts.size() > 1)
        return runByName(parts[1], bodyArguments(req.get_content()), true);
    // A body that is no command object names the empty command, which answers as an error.
    Json::Value command;
    LoadJsonFromString(req.get_content(), command);
    return resultResponse(run(command), true);
}

// Waits a bounded time, and only while few other requests wait, so commands that wait cannot take every server
// thread. A result not done by then is finished elsewhere.
bool CommandManager::waitForResult(std::unique_ptr<Command::Result>& result) {
    if (result->isDone())
        return true;
    bool done = false;
    // fetch_add returns the count before this request, so the values 0 to 3 may wait and a fifth
    // request gives up at once.
    if (waitingRequests.fetch_add(1) < MAX_WAITING_REQUESTS) {
        for (int i = 0; !done && i < MAX_RESULT_WAITS; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            done = result->isDone();
        }
    }
    waitingRequests--;
    // Ownership moves to the finisher here, so after a false return the caller must not touch the
    // result.
    if (!done)
        finisher.Drop(std::move(result));
    return done;
}

// Answers the result's text: 500 for an error or a timeout; the result's content type for POST.
Response CommandManager::resultResponse(std::unique_ptr<Command::Result> result, bool post) {
    if (!waitForResult(result))
        return textResponse("Timeout running command", 500);
    return textResponse(result->get(), result->isError() ? 500 : 200, post ? result->contentType() : "text/plain");
}

Response CommandManager::describeCommands(const std::vector<std::string>& parts) {
    if (parts.size() == 1)
        return jsonResponse(getDescriptions());
    auto it = commands.find(parts[1]);
    return it == commands.end() ? notFoundResponse() : jsonResponse(it->second->getDescription());
}

Response CommandManager::runByName(const std::string& name, const std::vector<std::string>& args, bool post) {
    // The lookup is done here rather than in run so that an unknown name answers 404; run would
    // yield an error result, which becomes a 500.
    auto it = commands.find(name);
    if (it == commands.end())
        return notFoundResponse();
    LogDebug(QLXLogger::INSTANCE.Command, "Running command \"%s\"\n", name.c_str());
    return resultResponse(runNested(*it->second, args), post);
}

void CommandManager::HandleMQTTCommand(const std::string& topic, const std::string& payload) {
    // Both /set/command and /set/command/ are short enough to land here; they carry a whole
    // command object as payload.
    if (topic.size() <= MQTT_COMMAND_TOPIC_LEN) {
        Json::Value command;
        if (LoadJsonFromString(payload, command) && command.isObject()) {
            run(command);
        } else {
            LogWarn(QLXLogger::INSTANCE.Command, "Invalid JSON Payload: %s\n", payload.c_str());
        }
        return;
    }
    // For /set/command/Test Start/1000 the parts are Test Start and 1000: the first is the name,
    // the rest are arguments.
    std::vector<std::string> parts = splitWithQuotes(topic.substr(MQTT_COMMAND_TOPIC_LEN), '/');
    std::string name = parts[0];
    std::vector<std::string> args(parts.begin() + 1, parts.end());
    bool replaced = false;
    // A placeholder has to be the whole argument, and each one found is replaced. Payload 50
    // therefore lands at the marked place or, with no placeholder, at the end of the arguments.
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
    // Starting from null keeps a reload from appending each entry a second time.
    presets = Json::Value();
    std::string path = getQLXMediaDir("/config/commandPresets.json");
    Json::Value file;
    if (FileExists(path)) {
        LoadJsonFromFile(path, file);
    } else {
        // The result is saved even when no old event was found, so a later load finds the file and
        // does not convert again. A file that exists but cannot be read is left as it is.
        file["commands"] = convertOldEvents();
        SaveJsonToFile(file, path, "\t");
    }
    if (!file.isObject() || !file["commands"].isArray())
        return;
    for (const auto& entry : file["commands"]) {
        if (!entry.isObject())
            continue;
        // Presets are grouped by name: entries sharing a name form one array, in file order, and
        // run together.
        presets[presetName(entry)].append(entry);
    }
}

// Old installations kept one event file per major/minor pair; each becomes a preset entry without a slot.
Json::Value CommandManager::convertOldEvents() {
    // Created as an array so that an installation without events still yields a list, which
    // LoadPresets accepts.
    Json::Value list(Json::arrayValue);
    for (int major = 1; major <= 25; major++) {
        for (int minor = 1; minor <= 25; minor++) {
            // Two digits, an underscore, two digits and the terminator fill all six bytes, as in
            // 03_07.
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

// The command is taken by value, so the stored preset keeps its keywords for the next run. Each
// argument becomes text first, so the number 5 turns into the text 5 even when no keyword matches.
Json::Value CommandManager::ReplaceCommandKeywords(Json::Value command,
                                                   const std::map<std::string, std::string>& keywords) {
    if (command.isObject() && command.isMember("args") && command["args"].isArray()) {
        for (auto& a : command["args"])
            a = ReplaceKeywords(jsonToText(a), keywords);
    }
    return command;
}

void CommandManager::runPresetEntry(const Json::Value& entry, const std::map<std::string, std::string>& keywords) {
    // A preset does not wait for work a command hands on.
    Drop(run(ReplaceCommandKeywords(entry, keywords)));
}

void CommandManager::Drop(std::unique_ptr<Command::Result> result) {
    finisher.Drop(std::move(result));
}

bool CommandManager::TriggerPreset(const std::string& name) {
    return TriggerPreset(name, {});
}

bool CommandManager::TriggerPreset(const std::string& name, const std::map<std::string, std::string>& keywords) {
    // False means that no preset has this name; true means that its entries were run, not that
    // they succeeded.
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
    // Every loaded entry is compared, so several presets may share a slot and all of them run.
    for (const auto& name : presets.getMemberNames()) {
        for (const auto& entry : presets[name]) {
            const Json::Value& s = entry["presetSlot"];
            // A slot may be stored as a number or as text, so 7 and "7" match the same slot. Other
            // types and a missing key count as slot 0, the value converted events carry.
            int entrySlot = s.isInt() ? s.asInt() : (s.isString() ? CommandArgInt(s.asString()) : 0);
            if (entrySlot == slot)
                runPresetEntry(entry, keywords);
        }
    }
    // Unlike the lookup by name, this does not report whether an entry matched.
    return true;
}
