#pragma once

#include <memory>
#include <string>

#include "playlist/PlaylistEntryBase.h"

class Playlist;

// Plays a whole other playlist, stored by name or given inline, as one item, through an engine object of its own.
class PlaylistEntryPlaylist : public PlaylistEntryBase {
public:
    PlaylistEntryPlaylist(Playlist* playlist, PlaylistEntryBase* parent = nullptr);
    ~PlaylistEntryPlaylist() override;

    int Init(Json::Value& config) override;
    int StartPlaying() override;
    int Process() override;
    int MsUntilProcess() override;
    int Stop() override;
    void Dump() override;
    Json::Value GetConfig() override;

    // The engine that plays the inner playlist; null before Init.
    Playlist* InnerPlaylist() const { return m_playlist.get(); }

private:
    int startInner();

    std::string m_playlistName;
    std::unique_ptr<Playlist> m_playlist;
};
