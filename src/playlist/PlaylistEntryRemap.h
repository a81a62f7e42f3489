#pragma once

#include <string>

#include "playlist/PlaylistEntryBase.h"

// Adds a channel remap to the output processors, or takes out the one with the same values, and moves on.
// The remap stays in force after the entry has finished.
class PlaylistEntryRemap : public PlaylistEntryBase {
public:
    PlaylistEntryRemap(Playlist* playlist, PlaylistEntryBase* parent = nullptr);
    ~PlaylistEntryRemap() override;

    int Init(Json::Value& config) override;
    int StartPlaying() override;
    void Dump() override;
    Json::Value GetConfig() override;

private:
    void addRemap();
    void removeRemap();

    std::string m_action;
    int m_source = 0; // 0-based
    int m_destination = 0;
    int m_count = 0;
    int m_loops = 0;
    int m_reverse = 0;
};
