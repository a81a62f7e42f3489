#pragma once

#include "commands/Command.h"

// "Play Media": plays a file in the background on a VLC output of its own, beside whatever the playlist plays.
class PlayMediaCommand : public Command {
public:
    PlayMediaCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

// "Stop Media": stops the background media started under this exact name.
class StopMediaCommand : public Command {
public:
    StopMediaCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

// "Stop All Media": stops every background media.
class StopAllMediaCommand : public Command {
public:
    StopAllMediaCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};
