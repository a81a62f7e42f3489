#include "SubsystemSeams.h"

#include <algorithm>
#include <atomic>

namespace SubsystemSeams {

namespace {
// The media output's default volume.
std::atomic<int> volume{70};
} // namespace

int getVolume() {
    return volume;
}

void setVolume(int v) {
    volume = std::clamp(v, 0, 100);
}

bool MQTTConfigured() {
    return false;
}

bool MQTTConnected() {
    return false;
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

Json::Value GetRunningEffectsJson() {
    return Json::Value(Json::arrayValue);
}

bool IsEffectRunning() {
    return false;
}

void OverlayEffects(uint8_t*) {}

void StartEffect(const std::string&, int, int, bool) {}

void StopEffect(const std::string&) {}

bool IsOverlayingVideo() {
    return false;
}

void ProcessVideoOverlay(int) {}

bool ChannelTesterTesting() {
    return false;
}

void ChannelTesterOverlayTestData(uint8_t*) {}

int DetectVantorHardware(int) {
    return 0;
}

} // namespace SubsystemSeams
