#pragma once

#include <memory>
#include <string>
#include <vector>

#include "commands/Command.h"

class OutputMonitor;

// "Outputs On": switches every port enable pin on.
class QLXEnableOutputsCommand : public Command {
public:
    explicit QLXEnableOutputsCommand(OutputMonitor& monitor);
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;

private:
    OutputMonitor& monitor;
};

// "Outputs Off": switches them off.
class QLXDisableOutputsCommand : public Command {
public:
    explicit QLXDisableOutputsCommand(OutputMonitor& monitor);
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;

private:
    OutputMonitor& monitor;
};

// "Check Pixel Count": measures the pixels on each port and compares them with the configured counts once the
// measurement is done.
class QLXCheckConfiguredPixelsCommand : public Command {
public:
    explicit QLXCheckConfiguredPixelsCommand(OutputMonitor& monitor);
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;

private:
    OutputMonitor& monitor;
};
