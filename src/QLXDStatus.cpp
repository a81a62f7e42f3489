#include "QLXDStatus.h"

#include <sys/sysinfo.h>

#include <atomic>
#include <cstdint>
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
#include "WallClock.h"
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
// The wall-clock second of the last comparison with the system's uptime: within the same second a later one cannot
// find a jump that the first did not.
std::atomic<int64_t> uptimeCheckedAt{-1};

const std::string& statusUUID() {
    static const std::string uuid = getSetting("SystemUUID", "");
    return uuid;
}

int64_t uptimeSeconds() {
    int64_t now = (int64_t)time(nullptr);
    int64_t uptime = now - startupTime.load();
    if (uptimeCheckedAt.exchange(now) == now)
        return uptime;
    struct sysinfo info;
    if (sysinfo(&info) == 0 && uptime > (int64_t)info.uptime) {
        startupTime = now;
        uptime = 0;
    }
    return uptime;
}

// Everything the report shows, read in the order the report is written: the report is made from this alone, so a
// report made from equal inputs is the same text.
struct StatusInputs {
    int mode = 0;
    int status = 0;
    bool bridging = false;
    bool multisync = false;
    bool testing = false;
    int volume = 0;
    std::string timeFormat;
    std::string dateFormat;
    time_t now = 0;
    int64_t uptime = 0;
    // The report's "sensors" member; null without sensors.
    Json::Value sensors;
    std::list<std::string> warnings;
    bool mqttConfigured = false;
    bool mqttConnected = false;
    // Player and master modes.
    Scheduler::NextPlaylist next;
    time_t wallNow = 0;
    std::shared_ptr<const PlayerSnapshot> player;
    // Remote mode.
    std::string sequenceName;
    std::string mediaName;
    int elapsed = 0;
    int remaining = 0;

    bool operator==(const StatusInputs&) const = default;
};

// A remote plays what its leader tells it to: the running sequence and the media it follows, whose times win.
void readRemoteInputs(StatusInputs& in) {
    // A copy taken under the media lock: the output may be replaced while the report is built.
    in.mediaName = GetMediaOutputFilename();
    if (sequence && sequence->IsSequenceRunning()) {
        in.sequenceName = sequence->getOpenFileName();
        in.elapsed = sequence->getSeqMSElapsed() / 1000;
        in.remaining = sequence->getSeqMSRemaining() / 1000;
    }
    if (!in.mediaName.empty()) {
        in.elapsed = mediaOutputStatus.secondsElapsed;
        in.remaining = mediaOutputStatus.secondsRemaining;
    }
}

// What the report reads of the settings, kept by each thread and read again only after the settings change: the
// settings store is shared by every thread of the daemon.
struct ReportSettings {
    uint64_t changes = UINT64_MAX;
    int mode = 0;
    bool multisync = false; // a setting too
    std::string timeFormat;
    std::string dateFormat;
};

const ReportSettings& reportSettings() {
    thread_local ReportSettings kept;
    uint64_t changes = SettingsChanges();
    if (kept.changes != changes) {
        kept.mode = getQLXmode();
        kept.multisync = MultiSync::INSTANCE.isMultiSyncEnabled();
        kept.timeFormat = getSetting("TimeFormat", "");
        kept.dateFormat = getSetting("DateFormat", "");
        kept.changes = changes;
    }
    return kept;
}

void readInputs(StatusInputs& in) {
    const ReportSettings& settings = reportSettings();
    in.mode = settings.mode;
    in.status = Player::INSTANCE.GetStatus();
    in.bridging = HasBridgeData();
    in.multisync = settings.multisync;
    in.testing = ChannelTester::INSTANCE.Testing();
    in.volume = getVolume();
    in.timeFormat = settings.timeFormat;
    in.dateFormat = settings.dateFormat;
    in.now = time(nullptr);
    in.uptime = uptimeSeconds();
    Json::Value sensors;
    Sensors::INSTANCE.reportSensors(sensors);
    if (sensors.isMember("sensors"))
        in.sensors = sensors["sensors"];
    in.warnings = WarningHolder::GetWarnings();
    if (in.mode == BRIDGE_MODE)
        return;
    in.mqttConfigured = mqtt != nullptr;
    in.mqttConnected = mqtt && mqtt->IsConnected();
    if (in.mode == REMOTE_MODE) {
        readRemoteInputs(in);
        return;
    }
    in.next = scheduler->GetNextPlaylist();
    in.wallNow = WallClock::Now();
    in.player = Player::INSTANCE.GetSnapshot();
}

std::string modeName(int mode) {
    std::unique_ptr<char, decltype(&free)> name(modeToString(mode), free);
    return name ? name.get() : "unknown";
}

std::string statusName(int status, bool testing) {
    static const char* const names[] = {
        "idle", "playing", "stopping gracefully", "stopping gracefully after loop", "stopping now", "paused",
    };
    if (testing)
        return "testing";
    if (status < 0 || status > 5)
        return "unknown";
    return names[status];
}

void addClockMembers(const StatusInputs& in, Json::Value& result) {
    std::string fullFormat = in.timeFormat;
    replaceAll(fullFormat, "%M", "%M:%S");
    result["time"] = FormatLocalTime(in.now, "%a %b %d %H:%M:%S %Z %Y");
    result["timeStrFull"] = FormatLocalTime(in.now, fullFormat);
    result["timeStr"] = FormatLocalTime(in.now, in.timeFormat);
    result["dateStr"] = FormatLocalTime(in.now, in.dateFormat);
}

// With nothing running "status" keeps the player's value, the names are empty and the times zero.
void addRemoteMembers(const StatusInputs& in, Json::Value& result) {
    if (!in.sequenceName.empty() || !in.mediaName.empty()) {
        result["status"] = PLAYLIST_PLAYING;
        result["status_name"] = "playing";
    }
    result["playlist"] = in.sequenceName;
    result["sequence_filename"] = in.sequenceName;
    result["media_filename"] = in.mediaName;
    result["current_sequence"] = in.sequenceName;
    result["current_song"] = in.mediaName;
    result["seconds_played"] = std::to_string(in.elapsed);
    result["seconds_elapsed"] = std::to_string(in.elapsed);
    result["seconds_remaining"] = std::to_string(in.remaining);
    result["time_elapsed"] = secondsToTime(in.elapsed);
    result["time_remaining"] = secondsToTime(in.remaining);
}

void addPlayerMembers(const StatusInputs& in, Json::Value& result) {
    std::string format = Scheduler::DateTimeFormat(in.dateFormat, in.timeFormat);
    result["next_playlist"]["playlist"] = Scheduler::NextPlaylistName(in.next);
    result["next_playlist"]["start_time"] = Scheduler::NextPlaylistStartStr(in.next, format);
    for (auto member = in.player->current.begin(); member != in.player->current.end(); ++member)
        result[member.name()] = *member;
    result["scheduler"] = Scheduler::Info(in.next, *in.player, in.wallNow, format);
}

void makeReport(const StatusInputs& in, Json::Value& result) {
    result["qlxd"] = "running";
    result["uuid"] = statusUUID();
    result["mode"] = in.mode;
    result["mode_name"] = modeName(in.mode);
    result["status"] = in.status;
    result["bridging"] = in.bridging;
    result["multisync"] = in.multisync;
    result["status_name"] = statusName(in.status, in.testing);
    result["volume"] = in.volume;
    addClockMembers(in, result);
    AddUptimeMembers(result, in.uptime);
    if (!in.sensors.isNull())
        result["sensors"] = in.sensors;
    for (const auto& text : in.warnings)
        result["warnings"].append(text);
    if (in.mode == BRIDGE_MODE)
        return;
    result["MQTT"]["configured"] = in.mqttConfigured;
    result["MQTT"]["connected"] = in.mqttConnected;
    if (in.mode == REMOTE_MODE)
        addRemoteMembers(in, result);
    else
        addPlayerMembers(in, result);
}

// The last report's text and what it was made from.
struct StatusText {
    StatusInputs inputs;
    std::shared_ptr<const std::string> text;
};

std::atomic<std::shared_ptr<const StatusText>> lastText;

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
    StatusInputs inputs;
    readInputs(inputs);
    makeReport(inputs, result);
}

std::shared_ptr<const std::string> GetCurrentQLXDStatusText() {
    StatusInputs inputs;
    readInputs(inputs);
    std::shared_ptr<const StatusText> last = lastText.load();
    if (last && last->inputs == inputs)
        return last->text;
    Json::Value report;
    makeReport(inputs, report);
    auto text = std::make_shared<const std::string>(SaveJsonToString(report, ""));
    lastText.store(std::make_shared<const StatusText>(StatusText{std::move(inputs), text}));
    return text;
}
