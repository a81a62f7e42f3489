/*
 * Appends its runs to a list owned by the caller, which must outlive the command because only a
 * reference is kept.
 */
#pragma once

#include <string>
#include <vector>

#include "commands/Command.h"

using Calls = std::vector<std::string>;

// Records every run as "name(arg,arg)" and answers "<name> ran".
class RecordingCommand : public Command {
public:
    RecordingCommand(const std::string& n, Calls& calls, bool hide = false)
        : Command(n), m_calls(calls), m_hide(hide) {}
    bool hidden() const override { return m_hide; }
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override {
        std::string call = name + "(";
        // The comma goes before every argument but the first, so a run without arguments is stored
        // as "name()".
        for (size_t i = 0; i < args.size(); i++)
            call += (i ? "," : "") + args[i];
        m_calls.push_back(call + ")");
        return std::make_unique<Result>(name + " ran");
    }

private:
    Calls& m_calls;
    bool m_hide;
};
