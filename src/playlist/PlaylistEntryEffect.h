#pragma once

#include <string>

#include "playlist/PlaylistEntryBase.h"

// Starts an effect sequence over the running frame and moves on at once; the effect keeps running on its own.
class PlaylistEntryEffect : public PlaylistEntryBase {
public:
    PlaylistEntryEffect(Playlist* playlist, PlaylistEntryBase* parent = nullptr);
    ~PlaylistEntryEffect() override;

    int Init(Json::Value& config) override;
    int StartPlaying() override;
    int Process() override;
    int Stop() override;
    void Dump() override;
    Json::Value GetConfig() override;

private:
    std::string m_effectName;
    int m_startChannel = 0;
    int m_repeat = 0;
    int m_blocking = 0;
    int m_effectID = -1;
};
