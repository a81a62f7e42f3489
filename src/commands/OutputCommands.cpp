/*
 * Connects three named commands to one OutputMonitor, which does the actual work. The commands
 * keep only a reference, so the monitor must outlive them. Their "OK" means that the call was
 * made, not that it succeeded.
 */
#include "commands/OutputCommands.h"

#include "OutputMonitor.h"

QLXEnableOutputsCommand::QLXEnableOutputsCommand(OutputMonitor& m) : Command("Outputs On"), monitor(m) {}

std::unique_ptr<Command::Result> QLXEnableOutputsCommand::run(const std::vector<std::string>&) {
    monitor.EnableOutputs();
    return std::make_unique<Result>("OK");
}

QLXDisableOutputsCommand::QLXDisableOutputsCommand(OutputMonitor& m) : Command("Outputs Off"), monitor(m) {}

std::unique_ptr<Command::Result> QLXDisableOutputsCommand::run(const std::vector<std::string>&) {
    monitor.DisableOutputs();
    return std::make_unique<Result>("OK");
}

QLXCheckConfiguredPixelsCommand::QLXCheckConfiguredPixelsCommand(OutputMonitor& m)
    : Command("Check Pixel Count"), monitor(m) {
    // Each args.back() line refers to the argument added just before it, so the order of these
    // lines matters.
    args.emplace_back("Ports", "multistring", "Ports");
    args.back().contentListUrl = "api/qlxd/ports/list";
    args.back().defaultValue = "--ALL--";
    args.emplace_back("Sensitivity", "int", "Sensitivity");
    args.back().min = 0;
    args.back().max = 20;
    args.back().defaultValue = "2";
    args.emplace_back("Action", "string", "Action");
    args.back().contents = {"Warn", "Log"};
    args.back().defaultValue = "Warn";
}

// Passes the arguments on unchecked, in the constructor's order: ports, sensitivity, action.
std::unique_ptr<Command::Result> QLXCheckConfiguredPixelsCommand::run(const std::vector<std::string>& args) {
    monitor.StartPixelCountCheck(args);
    return std::make_unique<Result>("OK");
}
