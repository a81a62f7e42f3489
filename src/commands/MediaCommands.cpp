/*
 * Starts and stops media that plays in the background, through MediaModule. Media is addressed by
 * name: the text given to "Play Media" is what "Stop Media" has to be given again, so no handle is
 * kept here. Starting asks for the module with Get(), stopping with Loaded(), and both cope with a
 * null module. A missing media name is answered with an ordinary Result, not an ErrorResult.
 */
#include "commands/MediaCommands.h"

#include <algorithm>

#include "commands/CommandManager.h"
#include "common.h"
#include "log.h"
#include "mediaoutput/MediaModule.h"

namespace {

Command::CommandArg mediaArg() {
    Command::CommandArg media("media", "string", "Media");
    media.contentListUrl = "api/media";
    return media;
}

// The default is passed as text, like the argument itself. The range is descriptive only: run
// raises a low loop count to 1, but does not cap a high one or limit the volume.
Command::CommandArg rangedArg(const char* name, const char* description, int min, int max, const char* value) {
    Command::CommandArg arg(name, "int", description);
    arg.min = min;
    arg.max = max;
    arg.defaultValue = value;
    return arg;
}

} // namespace

PlayMediaCommand::PlayMediaCommand() : Command("Play Media", "Plays the media in the background") {
    args.push_back(mediaArg());
    args.push_back(rangedArg("loop", "Loop Count", 1, 100, "1"));
    args.push_back(rangedArg("volume", "Volume Adjust", -100, 100, "0"));
}

std::unique_ptr<Command::Result> PlayMediaCommand::run(const std::vector<std::string>& args) {
    if (args.empty())
        return std::make_unique<Result>("Invalid Number of Arguments");
    // Defaults for missing arguments repeat those described in the constructor, one play and no
    // volume change, and need to be kept in step with them.
    int loops = args.size() > 1 ? CommandArgInt(args[1]) : 1;
    int adjust = args.size() > 2 ? CommandArgInt(args[2]) : 0;
    // The loop count is passed on less one: "3" gives 2, while "1", "0" and "abc" give 0. Taking
    // the maximum before subtracting also keeps the lowest int from overflowing.
    if (MediaModule* media = MediaModule::Get())
        media->PlayInBackground(args[0], std::max(loops, 1) - 1, adjust);
    return std::make_unique<Result>("Playing");
}

StopMediaCommand::StopMediaCommand()
    : Command("Stop Media", "Stops the media in the background started via a command") {
    args.push_back(mediaArg());
}

std::unique_ptr<Command::Result> StopMediaCommand::run(const std::vector<std::string>& args) {
    if (args.empty())
        return std::make_unique<Result>("Invalid Number of Arguments");
    // Nothing plays in the background before the media library is loaded.
    MediaModule* media = MediaModule::Loaded();
    // A missing module and a name that is not playing are treated alike: logged as information and
    // answered with "Media Not Running".
    if (!media || !media->StopInBackground(args[0])) {
        LogInfo(QLXLogger::INSTANCE.Command, "Media: \"%s\" is not running so can't stop via command\n",
                args[0].c_str());
        return std::make_unique<Result>("Media Not Running");
    }
    return std::make_unique<Result>("Stopped");
}

StopAllMediaCommand::StopAllMediaCommand()
    : Command("Stop All Media", "Stops all running media was was created via a Command") {}

// Answers "Stopped" even if nothing was playing.
std::unique_ptr<Command::Result> StopAllMediaCommand::run(const std::vector<std::string>&) {
    if (MediaModule* media = MediaModule::Loaded())
        media->StopAllInBackground();
    return std::make_unique<Result>("Stopped");
}
