/*
 * Turns the text arguments of named commands into calls on the preset, timer, script, effect and
 * sequence code. Constructors describe a command's arguments in the order in which run reads them
 * by position, so the two have to change together. A run short of required arguments answers the
 * "Not found" error, otherwise a short text. The remote commands start nothing on this player:
 * they take the remote off the front and pass the other values to CommandManager::runRemoteCommand
 * under the local command's name. Preset commands call back into CommandManager, so other commands
 * can run before such a run returns.
 */
#include "commands/EventCommands.h"

#include "Sequence.h"
#include "Timers.h"
#include "commands/CommandManager.h"
#include "common.h"
#include "effects.h"
#include "log.h"
#include "overlays/PixelOverlayManager.h"
#include "scripts.h"

namespace {

const char* PRESET_NAMES_URL = "api/commandPresets?names=true";

// The closing false marks the argument as required. The list URL supplies the preset names to
// choose from; a name outside that list still reaches run and fails there if no preset has it.
Command::CommandArg presetNameArg(const std::string& name, const std::string& description) {
    Command::CommandArg arg(name, "datalist", description, false);
    arg.contentListUrl = PRESET_NAMES_URL;
    return arg;
}

// The range belongs to the argument's description; the runs below do not clamp to it. Text without
// leading digits, such as "abc", reads as 0 and reaches TriggerPreset as slot 0.
Command::CommandArg slotArg(const std::string& name, const std::string& description) {
    Command::CommandArg arg(name, "int", description, false);
    arg.min = 1;
    arg.max = 255;
    return arg;
}

// One answer for two cases: a wrong number of arguments, and a single preset that could not be
// triggered. Being an ErrorResult, it can be told apart from the plain Result of a success.
std::unique_ptr<Command::Result> notFound() {
    return std::make_unique<Command::ErrorResult>("Not found");
}

// The first argument of every remote command: the other player's host name or address.
Command::CommandArg remoteArg() {
    Command::CommandArg arg("remote", "datalist", "Remote IP", false);
    arg.contentListUrl = "api/remotes";
    return arg;
}

// "true" is only the described default. The local effect commands do not consult it: when the loop
// argument is left out of a run, they read it as false.
Command::CommandArg loopArg() {
    Command::CommandArg arg("loop", "bool", "Loop Effect", false);
    arg.defaultValue = "true";
    return arg;
}

// Sends the one value after the remote to the other player's command.
std::unique_ptr<Command::Result> runRemoteWithOneValue(const std::string& command,
                                                       const std::vector<std::string>& args) {
    // Exactly two are needed, so {"porch", "Intro"} sends {"Intro"}, while a missing or an extra
    // value is refused before anything is sent.
    if (args.size() != 2)
        return notFound();
    return CommandManager::INSTANCE.runRemoteCommand(args[0], command, {args[1]});
}

// Sends every value after the remote, possibly none, to the other player's command.
std::unique_ptr<Command::Result> runRemoteWithAllValues(const std::string& command,
                                                        const std::vector<std::string>& args) {
    // Has to come before the copy below, which starts at begin() + 1 and needs at least one
    // element. {"porch", "Fire", "1"} sends {"Fire", "1"}; {"porch"} alone sends an empty list.
    if (args.empty())
        return notFound();
    return CommandManager::INSTANCE.runRemoteCommand(args[0], command,
                                                     std::vector<std::string>(args.begin() + 1, args.end()));
}

} // namespace

TriggerPresetCommand::TriggerPresetCommand() : Command("Trigger Command Preset") {
    args.push_back(presetNameArg("name", "Preset Name"));
}

// A string argument selects the TriggerPreset overload that looks up by name, so "5" here means a
// preset named 5, not slot 5. The size test runs first, which keeps args[0] from being read on an
// empty list.
std::unique_ptr<Command::Result> TriggerPresetCommand::run(const std::vector<std::string>& args) {
    if (args.size() != 1 || !CommandManager::INSTANCE.TriggerPreset(args[0]))
        return notFound();
    return std::make_unique<Result>("Preset Triggered");
}

TriggerPresetInFutureCommand::TriggerPresetInFutureCommand() : Command("Trigger Command Preset In Future") {
    args.push_back(CommandArg("id", "string", "Identifier", false));
    // The upper limit of 86400000 ms is 24 hours.
    CommandArg ms("ms", "int", "MS In Future", false);
    ms.min = 0;
    ms.max = 86400000;
    args.push_back(ms);
    args.push_back(presetNameArg("name", "Preset Name"));
}

// All three arguments must be there. The preset name is only stored with the timer and not looked
// up here, so "Timer Started" does not say that such a preset exists.
std::unique_ptr<Command::Result> TriggerPresetInFutureCommand::run(const std::vector<std::string>& args) {
    if (args.size() != 3)
        return notFound();
    // 64-bit sum: a user's delay can't overflow the clock value.
    int64_t fireTime = GetTimeMS() + (int64_t)CommandArgInt(args[1]);
    // The timer gets an absolute time, not the delay: with the clock at 1000000 and "5000" as the
    // argument, it is set for 1005000. A delay without digits reads as 0 and gives the current
    // time.
    Timers::INSTANCE.addTimer(args[0], fireTime, args[2]);
    return std::make_unique<Result>("Timer Started");
}

TriggerPresetSlotCommand::TriggerPresetSlotCommand() : Command("Trigger Command Preset Slot") {
    args.push_back(slotArg("slot", "Preset Slot"));
}

// The conversion to int selects the overload that triggers by slot. A slot that triggers nothing
// gives the same error as a wrong number of arguments.
std::unique_ptr<Command::Result> TriggerPresetSlotCommand::run(const std::vector<std::string>& args) {
    if (args.size() != 1 || !CommandManager::INSTANCE.TriggerPreset(CommandArgInt(args[0])))
        return notFound();
    return std::make_unique<Result>("Preset Triggered");
}

TriggerMultiplePresetsCommand::TriggerMultiplePresetsCommand() : Command("Trigger Multiple Command Presets") {
    const char* letters = "ABCDEF";
    // Gives the arguments NameA to NameF, described as "Preset Name 1" to "Preset Name 6". The
    // loop bound must match the length of the letters string.
    for (int i = 0; i < 6; i++)
        args.push_back(presetNameArg(std::string("Name") + letters[i], "Preset Name " + std::to_string(i + 1)));
}

// Runs the presets in argument order. The result of each trigger is ignored, so an unknown name
// does not keep the later ones from running, and the answer is the same however many were found.
std::unique_ptr<Command::Result> TriggerMultiplePresetsCommand::run(const std::vector<std::string>& args) {
    if (args.empty())
        return notFound();
    // Blank entries are fields left unfilled: {"Intro", "", "Outro"} triggers Intro and then
    // Outro. The loop covers whatever was passed, not just the six described arguments.
    for (const auto& name : args) {
        if (!name.empty())
            CommandManager::INSTANCE.TriggerPreset(name);
    }
    return std::make_unique<Result>("Presets Triggered");
}

TriggerMultiplePresetSlotsCommand::TriggerMultiplePresetSlotsCommand()
    : Command("Trigger Multiple Command Preset Slots") {
    const char* letters = "ABCD";
    // Here the letter appears in both texts: SlotA is described as "Preset Slot A", and so on to
    // SlotD.
    for (int i = 0; i < 4; i++)
        args.push_back(slotArg(std::string("Slot") + letters[i], std::string("Preset Slot ") + letters[i]));
}

std::unique_ptr<Command::Result> TriggerMultiplePresetSlotsCommand::run(const std::vector<std::string>& args) {
    if (args.empty())
        return notFound();
    // A blank has to be skipped before the conversion, since CommandArgInt would turn it into slot
    // 0. {"3", "", "7"} triggers slots 3 and 7, in that order.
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

// The text must stay equal to the name TriggerPresetCommand gives itself, because the other player
// finds the command by it. The same holds for the names in the remote runs below.
std::unique_ptr<Command::Result> TriggerRemotePresetCommand::run(const std::vector<std::string>& args) {
    return runRemoteWithOneValue("Trigger Command Preset", args);
}

TriggerRemotePresetSlotCommand::TriggerRemotePresetSlotCommand() : Command("Remote Trigger Command Preset Slot") {
    args.push_back(remoteArg());
    args.push_back(slotArg("slot", "Preset Slot"));
}

// The slot travels as text and is not converted on this side.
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

// Without the remote, the values land on the first four positions that StartEffectCommand::run
// reads. The "if not running" flag and the model are not described here, so unless a caller adds
// them the effect starts unconditionally and on no model.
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

// Script, argument text and environment are passed on unparsed; splitting the environment text is
// left to the "Run Script" command that receives it.
std::unique_ptr<Command::Result> RunRemoteScriptEvent::run(const std::vector<std::string>& args) {
    return runRemoteWithAllValues("Run Script", args);
}

StartRemoteVSEQEffectCommand::StartRemoteVSEQEffectCommand() : Command("Remote VSEQ Effect Start") {
    args.push_back(remoteArg());
    args.push_back(CommandArg("vseq", "string", "VSEQ Name", false));
    args.push_back(loopArg());
    args.push_back(CommandArg("bg", "bool", "Background", false));
}

// The order after the remote is name, loop, background, as StartVSEQAsEffectCommand::run reads it.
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

// The values after the remote line up with name, repeat and "if not running" of "Start Playlist",
// so the loop argument here becomes the repeat flag there.
std::unique_ptr<Command::Result> StartRemotePlaylistCommand::run(const std::vector<std::string>& args) {
    return runRemoteWithAllValues("Start Playlist", args);
}

RunScriptEvent::RunScriptEvent() : Command("Run Script") {
    CommandArg script("script", "string", "Script Name");
    script.contentListUrl = "api/scripts";
    args.push_back(script);
    CommandArg scriptArgs("args", "string", "Script Arguments");
    scriptArgs.adjustable = true;
    args.push_back(scriptArgs);
    args.push_back(CommandArg("env", "string", "Environment Variables"));
}

// "a=1,b='x,y',c" gives (a, 1), (b, 'x,y'), (c, c): quotes keep a comma inside a part but come off only around a
// whole part ("'b=x,y'" gives (b, x,y)); a part without "=" names and values itself.
std::unique_ptr<Command::Result> RunScriptEvent::run(const std::vector<std::string>& args) {
    if (args.empty())
        return notFound();
    // Stays empty when no third argument is given; the script is then started without extra
    // variables.
    std::vector<std::pair<std::string, std::string>> environment;
    if (args.size() > 2) {
        for (const auto& part : splitWithQuotes(args[2], ',')) {
            // Only the first "=" divides name from value, so "a=b=c" gives (a, b=c) and "a=" gives
            // a with an empty value.
            size_t eq = part.find('=');
            if (eq == std::string::npos)
                environment.emplace_back(part, part);
            else
                environment.emplace_back(part.substr(0, eq), part.substr(eq + 1));
        }
    }
    RunScript(args[0], args.size() > 1 ? args[1] : "", environment);
    return std::make_unique<Result>("Script Started");
}

StartEffectCommand::StartEffectCommand() : Command("Effect Start") {
    CommandArg effect("effect", "string", "Effect Name");
    effect.contentListUrl = "api/effects";
    args.push_back(effect);
    args.push_back(CommandArg("startChannel", "int", "Start Channel"));
    args.push_back(loopArg());
    args.push_back(CommandArg("bg", "bool", "Background"));
    CommandArg ifNotRunning("ifNotRunning", "bool", "If Not Running", true);
    ifNotRunning.defaultValue = "false";
    args.push_back(ifNotRunning);
    CommandArg model("Model", "string", "Model");
    model.contentListUrl = "api/models?simple=true";
    model.allowBlanks = true;
    args.push_back(model);
}

namespace {

// The start channel moved to the model's first channel; a start that leaves the int range is not moved.
int64_t startChannelOnModel(int64_t startChannel, const std::string& modelName) {
    // An unknown model does not stop the effect: the error is logged and the start channel goes
    // back unchanged.
    PixelOverlayModel* model = PixelOverlayManager::INSTANCE.getModel(modelName);
    if (!model) {
        LogErr(QLXLogger::INSTANCE.Command, "Invalid Pixel Overlay Model: '%s'\n", modelName.c_str());
        return startChannel;
    }
    // The requested start counts from the model's own first channel: 10 on a model that starts at
    // 300 gives 310. The sum is made in 64 bits, so a saturated int argument does not wrap, and
    // the caller can still see that it is out of range.
    startChannel += model->getStartChannel();
    LogDebug(QLXLogger::INSTANCE.Command, "Overlay Model start channel modified to be : '%lld'\n",
             (long long)startChannel);
    return startChannel;
}

} // namespace

// Only the effect name is required. The start channel is settled in a fixed order: read, moved
// onto the model, then checked against the channel range, so an offset that is negative by itself
// is accepted if the model brings it back into range.
std::unique_ptr<Command::Result> StartEffectCommand::run(const std::vector<std::string>& args) {
    if (args.empty())
        return notFound();
    // Lets trailing arguments be left out: a missing one reads as empty text, which becomes 0 as a
    // number and false as a flag. {"Fire"} thus means channel 0, no loop, not in the background,
    // started without a check.
    auto at = [&](size_t i) { return args.size() > i ? args[i] : std::string(); };
    int64_t startChannel = CommandArgInt(at(1));
    bool loop = CommandArgBool(at(2));
    bool background = CommandArgBool(at(3));
    bool ifNotRunning = CommandArgBool(at(4));
    if (!at(5).empty())
        startChannel = startChannelOnModel(startChannel, at(5));
    // Channels beyond the buffer start nothing; the engine logs why.
    if (startChannel < 0 || startChannel > QLXD_MAX_CHANNELS)
        startChannel = -1;
    // StartEffectIfNotRunning both checks and starts, and is called only when the flag is set. If
    // it returns true the effect has been started, so the plain start below must be skipped or it
    // would start twice.
    if (ifNotRunning && !StartEffectIfNotRunning(args[0], (int)startChannel, loop, background)) {
        LogDebug(QLXLogger::INSTANCE.Command, "Effect Already running, configured not to start it again\n");
        return std::make_unique<Result>("Effect NOT Started");
    }
    if (!ifNotRunning)
        StartEffect(args[0], (int)startChannel, loop, background);
    return std::make_unique<Result>("Effect Started");
}

StartVSEQAsEffectCommand::StartVSEQAsEffectCommand() : Command("VSEQ Effect Start") {
    CommandArg effect("effect", "string", "VSEQ Name");
    effect.contentListUrl = "api/sequence";
    args.push_back(effect);
    args.push_back(loopArg());
    args.push_back(CommandArg("bg", "bool", "Background"));
}

std::unique_ptr<Command::Result> StartVSEQAsEffectCommand::run(const std::vector<std::string>& args) {
    if (args.empty())
        return notFound();
    // Each flag is read only after the size test for its position, so a missing loop or background
    // argument counts as false.
    StartVSEQAsEffect(args[0], args.size() > 1 && CommandArgBool(args[1]), args.size() > 2 && CommandArgBool(args[2]));
    return std::make_unique<Result>("Effect Started");
}

StopEffectCommand::StopEffectCommand()
    : StopEffectCommand("Effect Stop", "Stop the specified effect.", "datalist", "Effect Name", "api/effects/ALL") {}

// Lets a derived command put its own name, texts and choice list on the same single argument,
// while the run below serves both.
StopEffectCommand::StopEffectCommand(const std::string& name, const std::string& description,
                                     const std::string& argType, const std::string& argDescription,
                                     const std::string& contentListUrl)
    : Command(name, description) {
    CommandArg effect("effect", argType, argDescription);
    effect.contentListUrl = contentListUrl;
    args.push_back(effect);
}

// What StopEffect did is not looked at, so the answer is "Effect Stopped" even when nothing
// matched.
std::unique_ptr<Command::Result> StopEffectCommand::run(const std::vector<std::string>& args) {
    if (args.empty())
        return notFound();
    StopEffect(args[0]);
    return std::make_unique<Result>("Effect Stopped");
}

// Differs from "Effect Stop" only in how it is described: it inherits run, so it too hands its
// argument to StopEffect and is not confined to VSEQ effects.
StopVSEQAsEffectCommand::StopVSEQAsEffectCommand()
    : StopEffectCommand("VSEQ Effect Stop", "", "string", "VSEQ Name", "api/sequence") {}

StopAllEffectsCommand::StopAllEffectsCommand() : Command("Effects Stop", "Stop all running effects.") {}

std::unique_ptr<Command::Result> StopAllEffectsCommand::run(const std::vector<std::string>&) {
    StopAllEffects();
    return std::make_unique<Result>("Effects Stopped");
}

AllLightsOffCommand::AllLightsOffCommand() : Command("All Lights Off", "Turn all lights off.") {}

// Sends blanking data once through the sequence object and does not stop effects or playlists
// itself. Without a sequence object nothing is sent, and the answer stays the same.
std::unique_ptr<Command::Result> AllLightsOffCommand::run(const std::vector<std::string>&) {
    if (sequence)
        sequence->SendBlankingData();
    return std::make_unique<Result>("All Lights Off");
}
