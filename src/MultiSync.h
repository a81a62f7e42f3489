#pragma once

#include <string>
#include <vector>

#include <json/json.h>

// Multi-player sync for a single player: it reports its own system and leads nobody, so leader packets
// go nowhere and command packets are only logged.
class MultiSync {
public:
    static MultiSync INSTANCE;

    bool Init();
    int getControlSocket() const { return -1; }
    void ProcessControlPacket(bool pingOnly);
    bool isMultiSyncEnabled() const;

    void Discover() {}
    void PeriodicPing() {}
    void ShutdownSync() {}

    Json::Value GetSystems(bool localOnly, bool timestamps);
    Json::Value GetSyncStats();
    void ResetSyncStats() {}
    std::string GetTypeString(int type, bool local);
    int ModelStringToType(const std::string& model);

    void SendSeqOpenPacket(const std::string&) {}
    void SendSeqSyncStartPacket(const std::string&) {}
    void SendSeqSyncStopPacket(const std::string&) {}
    void SendSeqSyncPacket(const std::string&, int, float) {}
    void SendBlankingDataPacket() {}
    void SendMediaOpenPacket(const std::string&) {}
    void SendMediaSyncStartPacket(const std::string&) {}
    void SendMediaSyncStopPacket(const std::string&) {}
    void SendMediaSyncPacket(const std::string&, float) {}
    void SendQLXCommandPacket(const std::string& hosts, const std::string& command,
                              const std::vector<std::string>& args);
};

extern MultiSync* multiSync;
