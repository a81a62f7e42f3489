/*
 * Declares the scheduler commands, which share a base that holds the scheduler they act on.
 */
#pragma once

#include "commands/Command.h"

class Scheduler;

// Commands that steer the scheduler.
class ScheduleCommand : public Command {
public:
    ScheduleCommand(const std::string& name, Scheduler* s) : Command(name), m_scheduler(s) {}

protected:
    // Not owned: no class here deletes it, and run uses it unchecked, so it must be valid and
    // outlive the command.
    Scheduler* m_scheduler;
};

class StartNextItemCommand : public ScheduleCommand {
public:
    explicit StartNextItemCommand(Scheduler* s);
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

class ExtendScheduleCommand : public ScheduleCommand {
public:
    explicit ExtendScheduleCommand(Scheduler* s);
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};
