/*
 * Sets only the type name; all other behaviour comes from the base class.
 */
#include "playlist/PlaylistEntryPlugin.h"

PlaylistEntryPlugin::PlaylistEntryPlugin(Playlist* playlist, PlaylistEntryBase* parent)
    : PlaylistEntryBase(playlist, parent) {
    m_type = "plugin";
}

PlaylistEntryPlugin::~PlaylistEntryPlugin() = default;
