#include "QLXDStatus.h"

#include <sys/sysinfo.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <list>
#include <memory>
#include <string>

#include "MosquittoClient.h"
#include "MultiSync.h"
#include "Player.h"
#include "Scheduler.h"
#include "Sensors.h"
#include "Sequence.h"
#include "Warnings.h"
#include "channeltester/ChannelTester.h"
#include "common.h"
#include "e131bridge.h"
#include "jsonutils.h"
#include "mediaoutput/mediaoutput.h"
#include "settings.h"

namespace {

// Moved forward when the wall clock is found to have jumped ahead of the system's own uptime (a clock set after
// boot); HTTP threads may do so concurrently.
std::atomic<int64_t> startupTime{(int64_t)time(nullptr)};

const std::string& statusUUID() {
    static const std::string uuid = getSetting("SystemUUID", "");
    return uuid;
}

int64_t uptimeSeconds() {
    int64_t now = (int64_t)time(nullptr);
    int64_t uptime = now - startupTime.load();
    struct sysinfo info;
    if (sysinfo(&info) == 0 && uptime > (int64_t)info.uptime) {
        startupTime = now;
        uptime = 0;
    }
    return uptime;
}

std::string modeName(int mode) {
    std::unique_ptr<char, decltype(&free)> name(modeToString(mode), free);
    return name ? name.get() : "unknown";
}

std::string statusName(int status) {
    static const char* const names[] = {
        "idle", "playing", "stopping gracefully", "stopping gracefully after loop", "stopping now", "paused",
    };
    if (ChannelTester::INSTANCE.Testing())
        return "testing";
    if (status < 0 || status > 5)
        return "unknown";
    return names[status];
}

void addClockMembers(Json::Value& result) {
    std::string timeFormat = getSetting("TimeFormat", "");
    std::string fullFormat = timeFormat;
    replaceAll(fullFormat, "%M", "%M:%S");
    result["time"] = GetTimeStr("%a %b %d %H:%M:%S %Z %Y");
    result["timeStrFull"] = GetTimeStr(fullFormat);
    result["timeStr"] = GetTimeStr(timeFormat);
    result["dateStr"] = GetDateStr(getSetting("DateFormat", ""));
}

void addWarnings(Json::Value& result) {
    std::list<std::string> warnings = WarningHolder::GetWarnings();
    for (const auto& text : warnings)
        result["warnings"].append(text);
}

// A remote plays what its leader tells it to: the running sequence and the media it follows, whose times win.
// With nothing running "status" keeps the player's value, the names are empty and the times zero.
void addRemoteMembers(Json::Value& result) {
    std::string sequenceName;
    // A copy taken under the media lock: the output may be replaced while the report is built.
    const std::string mediaName = GetMediaOutputFilename();
    int elapsed = 0;
    int remaining = 0;
    if (sequence && sequence->IsSequenceRunning()) {
        sequenceName = sequence->getOpenFileName();
        elapsed = sequence->getSeqMSElapsed() / 1000;
        remaining = sequence->getSeqMSRemaining() / 1000;
    }
    if (!mediaName.empty()) {
        elapsed = mediaOutputStatus.secondsElapsed;
        remaining = mediaOutputStatus.secondsRemaining;
    }
    if (!sequenceName.empty() || !mediaName.empty()) {
        result["status"] = PLAYLIST_PLAYING;
        result["status_name"] = "playing";
    }
    result["playlist"] = sequenceName;
    result["sequence_filename"] = sequenceName;
    result["media_filename"] = mediaName;
    result["current_sequence"] = sequenceName;
    result["current_song"] = mediaName;
    result["seconds_played"] = std::to_string(elapsed);
    result["seconds_elapsed"] = std::to_string(elapsed);
    result["seconds_remaining"] = std::to_string(remaining);
    result["time_elapsed"] = secondsToTime(elapsed);
    result["time_remaining"] = secondsToTime(remaining);
}

void addPlayerMembers(Json::Value& result) {
    result["next_playlist"]["playlist"] = scheduler->GetNextPlaylistName();
    result["next_playlist"]["start_time"] = scheduler->GetNextPlaylistStartStr();
    Player::INSTANCE.GetCurrentStatus(result);
    result["scheduler"] = scheduler->GetInfo();
}

} // namespace

void AddUptimeMembers(Json::Value& result, int64_t seconds) {
    double days = (double)seconds / 86400.0;
    double hours = (double)(seconds % 86400) / 3600.0;
    double minutes = (double)(seconds % 3600) / 60.0;
    int64_t secs = seconds % 60;
    result["uptime"] = secondsToTime((int)seconds);
    result["uptimeTotalSeconds"] = Json::Int64(seconds);
    result["uptimeSeconds"] = Json::Int64(secs);
    result["uptimeDays"] = days;
    result["uptimeMinutes"] = minutes;
    result["uptimeHours"] = hours;
    result["uptimeStr"] = std::to_string((int64_t)days) + " days, " + std::to_string((int64_t)hours) + " hours, " +
                          std::to_string((int64_t)minutes) + " minutes, " + std::to_string(secs) + " seconds";
}

void GetCurrentQLXDStatus(Json::Value& result) {
    int mode = getQLXmode();
    result["qlxd"] = "running";
    result["uuid"] = statusUUID();
    result["mode"] = mode;
    result["mode_name"] = modeName(getQLXmode());
    result["status"] = Player::INSTANCE.GetStatus();
    result["bridging"] = HasBridgeData();
    result["multisync"] = MultiSync::INSTANCE.isMultiSyncEnabled();
    result["status_name"] = statusName(result["status"].asInt());
    result["volume"] = getVolume();
    addClockMembers(result);
    AddUptimeMembers(result, uptimeSeconds());
    Sensors::INSTANCE.reportSensors(result);
    addWarnings(result);
    if (mode == BRIDGE_MODE)
        return;
    result["MQTT"]["configured"] = mqtt != nullptr;
    result["MQTT"]["connected"] = mqtt && mqtt->IsConnected();
    if (getQLXmode() == REMOTE_MODE)
        addRemoteMembers(result);
    else
        addPlayerMembers(result);
}
