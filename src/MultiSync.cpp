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
    result["systems"].append(local);
    return result;
}

Json::Value MultiSync::GetSyncStats() {
    // Statistics are kept per remote system; a single player has none.
    Json::Value stats;
    stats["systems"] = Json::Value(Json::arrayValue);
    return stats;
}

std::string MultiSync::GetTypeString(int type, bool) {
    return type == LOCAL_SYSTEM_TYPE ? LOCAL_SYSTEM_MODEL : "Unknown System";
}

int MultiSync::ModelStringToType(const std::string& model) {
    return model == LOCAL_SYSTEM_MODEL ? LOCAL_SYSTEM_TYPE : -1;
}

void MultiSync::SendQLXCommandPacket(const std::string& hosts, const std::string& command,
                                     const std::vector<std::string>& args) {
    LogDebug(QLXLogger::INSTANCE.Sync, "No remote players to send \"%s\" (%zu args) to '%s'\n", command.c_str(),
             args.size(), hosts.c_str());
}
