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
