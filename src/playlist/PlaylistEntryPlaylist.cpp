#include "playlist/PlaylistEntryPlaylist.h"

#include "SafeJson.h"
#include "commands/NestingGuard.h"
#include "jsonutils.h"
#include "log.h"
#include "playlist/Playlist.h"

PlaylistEntryPlaylist::PlaylistEntryPlaylist(Playlist* playlist, PlaylistEntryBase* parent)
    : PlaylistEntryBase(playlist, parent) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryPlaylist::PlaylistEntryPlaylist()\n");
    m_type = "playlist";
}

PlaylistEntryPlaylist::~PlaylistEntryPlaylist() {
    if (m_playlist)
        m_playlist->Cleanup();
}

int PlaylistEntryPlaylist::Init(Json::Value& config) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryPlaylist::Init()\n");
    // The outer engine passes on its entry-start hook, so status reports follow the inner entries too.
    m_playlist = std::make_unique<Playlist>(m_parentPlaylist);
    const Json::Value& name = memberOf(config, "name");
    Json::Value inlinePlaylist = memberOf(config, "playlist");
    if (name.isString() && !name.asString().empty()) {
        m_playlistName = name.asString();
    } else if (!inlinePlaylist.isNull()) {
        // An inline description holds only a finite depth of entries; named ones are checked as they start.
        NestingGuard guard;
        if (guard.tooDeep()) {
            LogErr(QLXLogger::INSTANCE.Playlist, "Inline playlist nested more than %d deep\n", NestingGuard::MAX_DEPTH);
            return 0;
        }
        m_playlist->Load(inlinePlaylist);
        m_playlist->RandomizeMainPlaylist();
    }
    return PlaylistEntryBase::Init(config);
}

int PlaylistEntryPlaylist::StartPlaying() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryPlaylist::StartPlaying()\n");
    if (!m_playlist)
        return 0;
    if (!CanPlay()) {
        FinishPlay();
        return 0;
    }
    // A playlist that names itself, or an enclosing one, would otherwise start itself until the stack overflows.
    NestingGuard guard;
    if (guard.tooDeep()) {
        LogErr(QLXLogger::INSTANCE.Playlist,
               "Not playing playlist '%s': playlists are nested %d deep, one probably plays itself\n",
               m_playlistName.c_str(), guard.outerLevels());
        FinishPlay();
        return 0;
    }
    return startInner();
}

int PlaylistEntryPlaylist::startInner() {
    if (!m_playlistName.empty()) {
        // Loaded at every start, so a repeated parent picks up changes to the stored file.
        if (!m_playlist->Load(m_playlistName.c_str()))
            return 0;
        m_playlist->RandomizeMainPlaylist();
    }
    if (!m_playlist->Start())
        return 0;
    return PlaylistEntryBase::StartPlaying();
}

int PlaylistEntryPlaylist::Process() {
    NestingGuard guard; // entries the inner playlist starts from here run one level deeper
    if (!m_playlist->Process())
        FinishPlay();
    return 1;
}

int PlaylistEntryPlaylist::MsUntilProcess() {
    return m_playlist->MsUntilProcess();
}

int PlaylistEntryPlaylist::Stop() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryPlaylist::Stop()\n");
    if (m_playlist)
        m_playlist->StopNow(0);
    return PlaylistEntryBase::Stop();
}

void PlaylistEntryPlaylist::Dump() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "Playlist Name: %s\n", m_playlistName.c_str());
}

Json::Value PlaylistEntryPlaylist::GetConfig() {
    Json::Value result = PlaylistEntryBase::GetConfig();
    if (m_playlist)
        MergeJsonValues(result, m_playlist->GetConfig());
    return result;
}
