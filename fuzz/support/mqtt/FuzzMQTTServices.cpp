// Stand-ins for the services the MQTT client touches besides the event bus: no settings, no timers and no warnings,
// so that a fuzzed message reaches only the client's dispatch and the bus.
#include "Timers.h"
#include "Warnings.h"
#include "settings.h"

Timers Timers::INSTANCE;

Timers::Timers() {}

void Timers::addTimer(const std::string&, int64_t, const TimerCallback&) {}

void WarningHolder::RemoveWarning(const std::string&) {}
void WarningHolder::AddWarningListener(WarningListener*) {}
void WarningHolder::RemoveWarningListener(WarningListener*) {}

std::string getSetting(const char*, const char* defaultValue) {
    return defaultValue;
}

std::string getSetting(const std::string&, const std::string& defaultValue) {
    return defaultValue;
}

int getSettingInt(const char*, int defaultValue) {
    return defaultValue;
}

int getSettingInt(const std::string&, int defaultValue) {
    return defaultValue;
}
