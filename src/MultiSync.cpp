/*
 * Answers discovery and sync queries for a player that stands alone: the system list has one entry
 * built from settings, and the statistics list is empty. A single static table maps type numbers
 * to model texts and is searched in both directions, so network detection can turn a reported
 * model into a number and a number into a text.
 */
#include "MultiSync.h"

#include "log.h"
#include "qlx-version.h"
#include "settings.h"

MultiSync MultiSync::INSTANCE;
MultiSync* multiSync = &MultiSync::INSTANCE;

namespace {
// The only board type this player knows itself as.
const int LOCAL_SYSTEM_TYPE = 0;
const char* LOCAL_SYSTEM_MODEL = "QLX";
// A model text nobody recognises.
const int UNKNOWN_SYSTEM_TYPE = 1;

// The system types that discovery names: boards players run on, and the Vantor controllers from 128 on.
const struct {
    int type;
    const char* model;
} SYSTEM_TYPES[] = {{LOCAL_SYSTEM_TYPE, LOCAL_SYSTEM_MODEL},
                    {UNKNOWN_SYSTEM_TYPE, "Unknown System"},
                    {0x02, "Raspberry Pi 3 Model B"},
                    {0x03, "Raspberry Pi 3 Model B+"},
                    {0x04, "Raspberry Pi 4 Model B"},
                    {0x05, "Raspberry Pi 5"},
                    {0x06, "Raspberry Pi Zero 2 W"},
                    {128, "Vantor KX9"},
                    {129, "Vantor K4"},
                    {130, "Vantor K8"},
                    {131, "Vantor K16"},
                    {132, "Vantor K32"},
                    {136, "Vantor ZUNO 16"},
                    {137, "Vantor ZUNO 48"}};
} // namespace

bool MultiSync::Init() {
    return true;
}

void MultiSync::ProcessControlPacket(bool) {}

bool MultiSync::isMultiSyncEnabled() const {
    return getSettingInt("MultiSyncEnabled", 0) != 0;
}

Json::Value MultiSync::GetSystems(bool, bool) {
    Json::Value local;
    local["hostname"] = getSetting("HostName", "QLX");
    local["address"] = "127.0.0.1";
    local["local"] = true;
    local["version"] = getQLXVersion();
    local["mode"] = getQLXmodeStr();
    local["type"] = LOCAL_SYSTEM_MODEL;
    Json::Value result;
    // Appending to a null value turns it into an array, so "systems" is a list even with one
    // entry.
    result["systems"].append(local);
    return result;
}

Json::Value MultiSync::GetSyncStats() {
    // Statistics are kept per remote system; a single player has none.
    Json::Value stats;
    // The explicit empty array is written out as [], where an untouched value would be null.
    stats["systems"] = Json::Value(Json::arrayValue);
    return stats;
}

std::string MultiSync::GetTypeString(int type, bool) {
    for (const auto& t : SYSTEM_TYPES)
        if (t.type == type)
            return t.model;
    return "Unknown System";
}

// The comparison is exact: "Raspberry Pi 5" gives 5, but "Pi 5" gives 1. DetectQLX takes that 1 as
// not found and tries again with "Raspberry " in front.
int MultiSync::ModelStringToType(const std::string& model) {
    for (const auto& t : SYSTEM_TYPES)
        if (model == t.model)
            return t.type;
    return UNKNOWN_SYSTEM_TYPE;
}

void MultiSync::SendQLXCommandPacket(const std::string& hosts, const std::string& command,
                                     const std::vector<std::string>& args) {
    LogDebug(QLXLogger::INSTANCE.Sync, "No remote players to send \"%s\" (%zu args) to '%s'\n", command.c_str(),
             args.size(), hosts.c_str());
}
