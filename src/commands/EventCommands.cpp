#include "commands/EventCommands.h"

#include "Timers.h"
#include "commands/CommandManager.h"
#include "common.h"

namespace {

const char* PRESET_NAMES_URL = "api/commandPresets?names=true";

Command::CommandArg presetNameArg(const std::string& name, const std::string& description) {
    Command::CommandArg arg(name, "datalist", description, false);
    arg.contentListUrl = PRESET_NAMES_URL;
    return arg;
}

Command::CommandArg slotArg(const std::string& name, const std::string& description) {
    Command::CommandArg arg(name, "int", description, false);
    arg.min = 1;
    arg.max = 255;
    return arg;
}

std::unique_ptr<Command::Result> notFound() {
    return std::make_unique<Command::ErrorResult>("Not found");
}

// The first argument of every remote command: the other player's host name or address.
Command::CommandArg remoteArg() {
    Command::CommandArg arg("remote", "datalist", "Remote IP", false);
    arg.contentListUrl = "api/remotes";
    return arg;
}

Command::CommandArg loopArg() {
    Command::CommandArg arg("loop", "bool", "Loop Effect", false);
    arg.defaultValue = "true";
    return arg;
}

// Sends the one value after the remote to the other player's command.
std::unique_ptr<Command::Result> runRemoteWithOneValue(const std::string& command,
                                                       const std::vector<std::string>& args) {
    if (args.size() != 2)
        return notFound();
    return CommandManager::INSTANCE.runRemoteCommand(args[0], command, {args[1]});
}

// Sends every value after the remote, possibly none, to the other player's command.
std::unique_ptr<Command::Result> runRemoteWithAllValues(const std::string& command,
                                                        const std::vector<std::string>& args) {
    if (args.empty())
        return notFound();
    return CommandManager::INSTANCE.runRemoteCommand(args[0], command,
                                                     std::vector<std::string>(args.begin() + 1, args.end()));
}

} // namespace

TriggerPresetCommand::TriggerPresetCommand() : Command("Trigger Command Preset") {
    args.push_back(presetNameArg("name", "Preset Name"));
}

std::unique_ptr<Command::Result> TriggerPresetCommand::run(const std::vector<std::string>& args) {
    if (args.size() != 1 || !CommandManager::INSTANCE.TriggerPreset(args[0]))
        return notFound();
    return std::make_unique<Result>("Preset Triggered");
}

TriggerPresetInFutureCommand::TriggerPresetInFutureCommand() : Command("Trigger Command Preset In Future") {
    args.push_back(CommandArg("id", "string", "Identifier", false));
    CommandArg ms("ms", "int", "MS In Future", false);
    ms.min = 0;
    ms.max = 86400000;
    args.push_back(ms);
    args.push_back(presetNameArg("name", "Preset Name"));
}

std::unique_ptr<Command::Result> TriggerPresetInFutureCommand::run(const std::vector<std::string>& args) {
    if (args.size() != 3)
        return notFound();
    // 64-bit sum: a user's delay can't overflow the clock value.
    int64_t fireTime = GetTimeMS() + (int64_t)CommandArgInt(args[1]);
    Timers::INSTANCE.addTimer(args[0], fireTime, args[2]);
    return std::make_unique<Result>("Timer Started");
}

TriggerPresetSlotCommand::TriggerPresetSlotCommand() : Command("Trigger Command Preset Slot") {
    args.push_back(slotArg("slot", "Preset Slot"));
}

std::unique_ptr<Command::Result> TriggerPresetSlotCommand::run(const std::vector<std::string>& args) {
    if (args.size() != 1 || !CommandManager::INSTANCE.TriggerPreset(CommandArgInt(args[0])))
        return notFound();
    return std::make_unique<Result>("Preset Triggered");
}

TriggerMultiplePresetsCommand::TriggerMultiplePresetsCommand() : Command("Trigger Multiple Command Presets") {
    const char* letters = "ABCDEF";
    for (int i = 0; i < 6; i++)
        args.push_back(presetNameArg(std::string("Name") + letters[i], "Preset Name " + std::to_string(i + 1)));
}

std::unique_ptr<Command::Result> TriggerMultiplePresetsCommand::run(const std::vector<std::string>& args) {
    if (args.empty())
        return notFound();
    for (const auto& name : args) {
        if (!name.empty())
            CommandManager::INSTANCE.TriggerPreset(name);
    }
    return std::make_unique<Result>("Presets Triggered");
}

TriggerMultiplePresetSlotsCommand::TriggerMultiplePresetSlotsCommand()
    : Command("Trigger Multiple Command Preset Slots") {
    const char* letters = "ABCD";
    for (int i = 0; i < 4; i++)
        args.push_back(slotArg(std::string("Slot") + letters[i], std::string("Preset Slot ") + letters[i]));
}

std::unique_ptr<Command::Result> TriggerMultiplePresetSlotsCommand::run(const std::vector<std::string>& args) {
    if (args.empty())
        return notFound();
    for (const auto& slot : args) {
        if (!slot.empty())
            CommandManager::INSTANCE.TriggerPreset(CommandArgInt(slot));
    }
    return std::make_unique<Result>("Presets Triggered");
}

TriggerRemotePresetCommand::TriggerRemotePresetCommand() : Command("Remote Trigger Command Preset") {
    args.push_back(remoteArg());
    args.push_back(CommandArg("name", "string", "Preset Name", false));
}

std::unique_ptr<Command::Result> TriggerRemotePresetCommand::run(const std::vector<std::string>& args) {
    return runRemoteWithOneValue("Trigger Command Preset", args);
}

TriggerRemotePresetSlotCommand::TriggerRemotePresetSlotCommand() : Command("Remote Trigger Command Preset Slot") {
    args.push_back(remoteArg());
    args.push_back(slotArg("slot", "Preset Slot"));
}

std::unique_ptr<Command::Result> TriggerRemotePresetSlotCommand::run(const std::vector<std::string>& args) {
    return runRemoteWithOneValue("Trigger Command Preset Slot", args);
}

StartRemoteEffectCommand::StartRemoteEffectCommand() : Command("Remote Effect Start") {
    args.push_back(remoteArg());
    args.push_back(CommandArg("effect", "string", "Effect Name", false));
    args.push_back(CommandArg("startChannel", "int", "Start Channel", false));
    args.push_back(loopArg());
    args.push_back(CommandArg("bg", "bool", "Background", false));
}

std::unique_ptr<Command::Result> StartRemoteEffectCommand::run(const std::vector<std::string>& args) {
    return runRemoteWithAllValues("Effect Start", args);
}

StopRemoteEffectCommand::StopRemoteEffectCommand() : Command("Remote Effect Stop") {
    args.push_back(remoteArg());
    args.push_back(CommandArg("effect", "string", "Effect Name", false));
}

std::unique_ptr<Command::Result> StopRemoteEffectCommand::run(const std::vector<std::string>& args) {
    return runRemoteWithAllValues("Effect Stop", args);
}

RunRemoteScriptEvent::RunRemoteScriptEvent() : Command("Remote Run Script") {
    args.push_back(remoteArg());
    args.push_back(CommandArg("script", "string", "Script Name", false));
    CommandArg scriptArgs("args", "string", "Script Arguments", false);
    scriptArgs.adjustable = true;
    args.push_back(scriptArgs);
    args.push_back(CommandArg("env", "string", "Environment Variables", false));
}

std::unique_ptr<Command::Result> RunRemoteScriptEvent::run(const std::vector<std::string>& args) {
    return runRemoteWithAllValues("Run Script", args);
}

StartRemoteVSEQEffectCommand::StartRemoteVSEQEffectCommand() : Command("Remote VSEQ Effect Start") {
    args.push_back(remoteArg());
    args.push_back(CommandArg("vseq", "string", "VSEQ Name", false));
    args.push_back(loopArg());
    args.push_back(CommandArg("bg", "bool", "Background", false));
}

std::unique_ptr<Command::Result> StartRemoteVSEQEffectCommand::run(const std::vector<std::string>& args) {
    return runRemoteWithAllValues("VSEQ Effect Start", args);
}

StartRemotePlaylistCommand::StartRemotePlaylistCommand() : Command("Remote Playlist Start") {
    args.push_back(remoteArg());
    args.push_back(CommandArg("playlist", "string", "Playlist Name", false));
    args.push_back(loopArg());
    CommandArg ifNotRunning("ifNotRunning", "bool", "If Not Running", true);
    ifNotRunning.defaultValue = "false";
    args.push_back(ifNotRunning);
}

std::unique_ptr<Command::Result> StartRemotePlaylistCommand::run(const std::vector<std::string>& args) {
    return runRemoteWithAllValues("Start Playlist", args);
}
