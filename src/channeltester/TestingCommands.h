#pragma once

#include "commands/Command.h"

// "Test Start": runs one of the tester's catalogue tests; arguments by position: interval in ms, test name,
// channel range or model (the output type for "Output Specific"), then the test's own arguments.
class StartTestingCommand : public Command {
public:
    StartTestingCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

// "Test Stop": stops the running test.
class StopTestingCommand : public Command {
public:
    StopTestingCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};
