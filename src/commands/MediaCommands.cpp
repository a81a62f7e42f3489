#include "commands/MediaCommands.h"

#include <algorithm>
#include <thread>

#include "commands/CommandManager.h"
#include "common.h"
#include "log.h"

std::map<std::string, VLCPlayData*> runningCommandMedia;
std::mutex runningMediaLock;

namespace {

QLXLoggerInstance& commandLog() {
    return QLXLogger::INSTANCE.Command;
}

Command::CommandArg mediaArg() {
    Command::CommandArg media("media", "string", "Media");
    media.contentListUrl = "api/media";
    return media;
}

Command::CommandArg rangedArg(const char* name, const char* description, int min, int max, const char* value) {
    Command::CommandArg arg(name, "int", description);
    arg.min = min;
    arg.max = max;
    arg.defaultValue = value;
    return arg;
}

} // namespace

VLCPlayData::VLCPlayData(const std::string& name, int loopsRemaining, int adjust)
    : VLCOutput(name, &status, "--hdmi--"), mediaName(name), volumeAdjust(adjust), m_loopsRemaining(loopsRemaining) {
    SetVolumeAdjustment(volumeAdjust);
    // A file that did not open never plays and never reports an end: the caller deletes it at once.
    if (!IsOpen())
        return;
    std::lock_guard<std::mutex> lock(runningMediaLock);
    runningCommandMedia[mediaName] = this;
}

VLCPlayData::~VLCPlayData() {
    std::lock_guard<std::mutex> lock(runningMediaLock);
    auto it = runningCommandMedia.find(mediaName);
    if (it != runningCommandMedia.end() && it->second == this) {
        runningCommandMedia.erase(it);
        LogDebug(commandLog(), "Removed cached VLCPlayData for file: \"%s\"\n", mediaName.c_str());
    }
}

void VLCPlayData::Stopped() {
    // Reported on libvlc's event thread, which must neither wait for locks nor release the player it reports on.
    std::thread([this] {
        SetThreadName("qlx-media-end");
        playEnded();
    }).detach();
}

void VLCPlayData::playEnded() {
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        if (m_loopsRemaining > 0) {
            m_loopsRemaining--;
            Restart();
            return;
        }
        Stop();
    }
    delete this;
}

void VLCPlayData::StopLoops() {
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_loopsRemaining = 0;
    Stop();
}

PlayMediaCommand::PlayMediaCommand() : Command("Play Media", "Plays the media in the background") {
    args.push_back(mediaArg());
    args.push_back(rangedArg("loop", "Loop Count", 1, 100, "1"));
    args.push_back(rangedArg("volume", "Volume Adjust", -100, 100, "0"));
}

std::unique_ptr<Command::Result> PlayMediaCommand::run(const std::vector<std::string>& args) {
    if (args.empty())
        return std::make_unique<Result>("Invalid Number of Arguments");
    int loops = args.size() > 1 ? CommandArgInt(args[1]) : 1;
    int adjust = args.size() > 2 ? CommandArgInt(args[2]) : 0;
    auto* media = new VLCPlayData(args[0], std::max(loops, 1) - 1, adjust);
    if (!media->Start(0))
        delete media;
    return std::make_unique<Result>("Playing");
}

StopMediaCommand::StopMediaCommand()
    : Command("Stop Media", "Stops the media in the background started via a command") {
    args.push_back(mediaArg());
}

std::unique_ptr<Command::Result> StopMediaCommand::run(const std::vector<std::string>& args) {
    if (args.empty())
        return std::make_unique<Result>("Invalid Number of Arguments");
    std::lock_guard<std::mutex> lock(runningMediaLock);
    auto it = runningCommandMedia.find(args[0]);
    if (it == runningCommandMedia.end()) {
        LogInfo(commandLog(), "Media: \"%s\" is not running so can't stop via command\n", args[0].c_str());
        return std::make_unique<Result>("Media Not Running");
    }
    it->second->StopLoops();
    return std::make_unique<Result>("Stopped");
}

StopAllMediaCommand::StopAllMediaCommand()
    : Command("Stop All Media", "Stops all running media was was created via a Command") {}

std::unique_ptr<Command::Result> StopAllMediaCommand::run(const std::vector<std::string>&) {
    std::lock_guard<std::mutex> lock(runningMediaLock);
    for (auto& [name, media] : runningCommandMedia) {
        LogDebug(commandLog(), "Stopping: \"%s\"\n", name.c_str());
        media->StopLoops();
    }
    return std::make_unique<Result>("Stopped");
}
