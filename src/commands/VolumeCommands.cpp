#include "commands/VolumeCommands.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "mediaoutput/mediaoutput.h"

namespace {

Command::CommandArg volumeArg(int min, const char* defaultValue) {
    Command::CommandArg arg("volume", "int", "Volume");
    arg.min = min;
    arg.max = 100;
    arg.defaultValue = defaultValue;
    return arg;
}

// The argument as strtol reads it, bounded and kept wide so that adding it to the volume cannot overflow; any
// amount past the bound already takes the volume to 0 or 100.
int64_t amountOf(const std::string& text) {
    return std::clamp<long long>(strtoll(text.c_str(), nullptr, 10), -INT_MAX, INT_MAX);
}

// setVolume clamps to 0..100; the wide value only has to fit an int on the way there.
int toVolume(int64_t value) {
    return (int)std::clamp<int64_t>(value, INT_MIN, INT_MAX);
}

std::unique_ptr<Command::Result> volumeSet() {
    return std::make_unique<Command::Result>("Volume Set");
}

} // namespace

SetVolumeCommand::SetVolumeCommand() : Command("Volume Set", "Sets the volume to the specific value. (0 - 100)") {
    CommandArg arg = volumeArg(0, "70");
    arg.adjustable = true;
    arg.adjustableGetValueURL = "api/qlxd/volume?simple=true";
    args.push_back(arg);
}

std::unique_ptr<Command::Result> SetVolumeCommand::run(const std::vector<std::string>& args) {
    if (args.size() != 1)
        return std::make_unique<ErrorResult>("Not found");
    setVolume(toVolume(amountOf(args[0])));
    return volumeSet();
}

AdjustVolumeCommand::AdjustVolumeCommand()
    : AdjustVolumeCommand("Volume Adjust", "Adjust volume either up or down by the given amount. (-100 - 100)", 1,
                          -100) {}

AdjustVolumeCommand::AdjustVolumeCommand(const std::string& name, const std::string& description, int sign, int min)
    : Command(name, description), m_sign(sign) {
    args.push_back(volumeArg(min, "0"));
}

std::unique_ptr<Command::Result> AdjustVolumeCommand::run(const std::vector<std::string>& args) {
    if (args.size() != 1)
        return std::make_unique<ErrorResult>("Not found");
    setVolume(toVolume(getVolume() + m_sign * amountOf(args[0])));
    return volumeSet();
}

IncreaseVolumeCommand::IncreaseVolumeCommand()
    : AdjustVolumeCommand("Volume Increase", "Increases the volume by the given amount (0 - 100)", 1, 0) {}

DecreaseVolumeCommand::DecreaseVolumeCommand()
    : AdjustVolumeCommand("Volume Decrease", "Decreases the volume by the given amount (0 - 100)", -1, 0) {}
