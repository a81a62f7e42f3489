#pragma once

#include <string>

#include "playlist/PlaylistEntryBase.h"

// Starts a user script in a child process and either waits for its end or goes on at once.
class PlaylistEntryScript : public PlaylistEntryBase {
public:
    PlaylistEntryScript(Playlist* playlist, PlaylistEntryBase* parent = nullptr);
    ~PlaylistEntryScript() override;

    int Init(Json::Value& config) override;
    int StartPlaying() override;
    int Process() override;
    int Stop() override;
    void Dump() override;
    Json::Value GetConfig() override;
    Json::Value GetMqttStatus() override;
    uint64_t GetElapsedMS() override;

    bool isChildRunning();

private:
    void addScriptMembers(Json::Value& result);

    std::string m_scriptFilename;
    std::string m_scriptArgs;
    bool m_blocking = false;
    int m_childPID = 0;
    int64_t m_startTime = 0;
};
