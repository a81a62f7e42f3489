#pragma once

#include "commands/Command.h"

class TriggerPresetCommand : public Command {
public:
    TriggerPresetCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

class TriggerPresetInFutureCommand : public Command {
public:
    TriggerPresetInFutureCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

class TriggerPresetSlotCommand : public Command {
public:
    TriggerPresetSlotCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

class TriggerMultiplePresetsCommand : public Command {
public:
    TriggerMultiplePresetsCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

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
