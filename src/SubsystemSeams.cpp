#include "SubsystemSeams.h"

#include <algorithm>
#include <atomic>

namespace SubsystemSeams {

namespace {
// The media output's default volume.
std::atomic<int> volume{70};
} // namespace

std::string PlaylistThatShouldBePlaying(int& repeat) {
    repeat = 0;
    return "";
}

void CheckIfShouldBePlayingNow(int, int) {}

std::string NextPlaylistName() {
    return "No playlist scheduled.";
}

std::string NextPlaylistStartStr() {
    return "";
}

Json::Value SchedulerInfo() {
    Json::Value info;
    info["enabled"] = 1;
    info["nextPlaylist"]["playlistName"] = NextPlaylistName();
    info["nextPlaylist"]["scheduledStartTime"] = Json::UInt64(0);
    info["nextPlaylist"]["scheduledStartTimeStr"] = NextPlaylistStartStr();
    info["status"] = "idle";
    return info;
}

Json::Value Schedule() {
    Json::Value schedule;
    schedule["enabled"] = 1;
    schedule["entries"] = Json::Value(Json::arrayValue);
    schedule["items"] = Json::Value(Json::arrayValue);
    return schedule;
}

void ReloadScheduleFile() {}

int getVolume() {
    return volume;
}

void setVolume(int v) {
    volume = std::clamp(v, 0, 100);
}

bool HasBridgeData() {
    return false;
}

Json::Value GetE131UniverseBytesReceived() {
    Json::Value stats;
    stats["universes"] = Json::Value(Json::arrayValue);
    return stats;
}

void ResetBytesReceived() {}

bool IsOverlayingVideo() {
    return false;
}

void ProcessVideoOverlay(int) {}

int DetectVantorHardware(int) {
    return 0;
}

} // namespace SubsystemSeams
