#pragma once

#include "commands/Command.h"

// Sets the volume to its argument.
class SetVolumeCommand : public Command {
public:
    SetVolumeCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

// Adds its argument (of either sign) to the volume.
class AdjustVolumeCommand : public Command {
public:
    AdjustVolumeCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;

protected:
    AdjustVolumeCommand(const std::string& name, const std::string& description, int sign, int min);

private:
    int m_sign;
};

class IncreaseVolumeCommand : public AdjustVolumeCommand {
public:
    IncreaseVolumeCommand();
};

class DecreaseVolumeCommand : public AdjustVolumeCommand {
public:
    DecreaseVolumeCommand();
};
