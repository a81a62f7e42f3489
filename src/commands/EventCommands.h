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
