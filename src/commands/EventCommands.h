/*
 * Declares the commands that trigger presets, run scripts, start and stop effects, and blank the
 * lights, here or on another player. Each is a Command whose constructor sets its name and
 * arguments and whose run receives the values as text, in that same order. The objects declare no
 * data of their own, so nothing is carried from one run to the next by these classes. A new
 * command also has to be handed to CommandManager::addCommand, which takes ownership.
 */
#pragma once

#include "commands/Command.h"

// Triggers one preset by name, and reports an error if that fails.
class TriggerPresetCommand : public Command {
public:
    TriggerPresetCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

// Sets a timer that names a preset, and returns at once.
class TriggerPresetInFutureCommand : public Command {
public:
    TriggerPresetInFutureCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

// Triggers one preset by slot number instead of by name.
class TriggerPresetSlotCommand : public Command {
public:
    TriggerPresetSlotCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

// Triggers several presets by name in one run; a failing one does not stop the rest.
class TriggerMultiplePresetsCommand : public Command {
public:
    TriggerMultiplePresetsCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

// The same by slot number, also skipping blanks.
class TriggerMultiplePresetSlotsCommand : public Command {
public:
    TriggerMultiplePresetSlotsCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

// Commands run on another player: the first argument names it, the rest go to its command of the matching name.
class TriggerRemotePresetCommand : public Command {
public:
    TriggerRemotePresetCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

// Needs exactly a remote and a slot, unlike the remote commands below, which forward however many
// values they get.
class TriggerRemotePresetSlotCommand : public Command {
public:
    TriggerRemotePresetSlotCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

class StartRemoteEffectCommand : public Command {
public:
    StartRemoteEffectCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

class StopRemoteEffectCommand : public Command {
public:
    StopRemoteEffectCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

class RunRemoteScriptEvent : public Command {
public:
    RunRemoteScriptEvent();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

class StartRemoteVSEQEffectCommand : public Command {
public:
    StartRemoteVSEQEffectCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

class StartRemotePlaylistCommand : public Command {
public:
    StartRemotePlaylistCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

// Starts a script of the media "scripts" folder with an argument text and extra environment variables.
class RunScriptEvent : public Command {
public:
    RunScriptEvent();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

// Can place the effect on an overlay model and can decline to start one that is already running.
class StartEffectCommand : public Command {
public:
    StartEffectCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

// Takes no start channel, as a sequence started this way is given only its name, loop and
// background flags.
class StartVSEQAsEffectCommand : public Command {
public:
    StartVSEQAsEffectCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

// Stops effects by name or glob pattern; "VSEQ Effect Stop" does the same under its own name.
class StopEffectCommand : public Command {
public:
    StopEffectCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;

protected:
    StopEffectCommand(const std::string& name, const std::string& description, const std::string& argType,
                      const std::string& argDescription, const std::string& contentListUrl);
};

// Has no run of its own; the protected constructor above exists for it.
class StopVSEQAsEffectCommand : public StopEffectCommand {
public:
    StopVSEQAsEffectCommand();
};

class StopAllEffectsCommand : public Command {
public:
    StopAllEffectsCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

// Blanks the output without stopping what is playing.
class AllLightsOffCommand : public Command {
public:
    AllLightsOffCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};
