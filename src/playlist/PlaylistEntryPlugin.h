#pragma once

#include "playlist/PlaylistEntryBase.h"

// A place held in a playlist for a plug-in: it plays, doing nothing, until it is stopped.
class PlaylistEntryPlugin : public PlaylistEntryBase {
public:
    PlaylistEntryPlugin(Playlist* playlist, PlaylistEntryBase* parent = nullptr);
    ~PlaylistEntryPlugin() override;
};
