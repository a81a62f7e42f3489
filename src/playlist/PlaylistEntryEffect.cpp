#include "playlist/PlaylistEntryEffect.h"

#include "SafeJson.h"
#include "effects.h"
#include "log.h"

namespace {
QLXLoggerInstance& playlistLog() {
    return QLXLogger::INSTANCE.Playlist;
}

// A key that is missing, zero or not a number leaves the member as it is.
void takeNonZero(const Json::Value& config, const char* key, int& member) {
    int value = intOf(memberOf(config, key), 0);
    if (value)
        member = value;
}
} // namespace

PlaylistEntryEffect::PlaylistEntryEffect(Playlist* playlist, PlaylistEntryBase* parent)
    : PlaylistEntryBase(playlist, parent) {
    LogDebug(playlistLog(), "PlaylistEntryEffect::PlaylistEntryEffect()\n");
    m_type = "effect";
}

PlaylistEntryEffect::~PlaylistEntryEffect() = default;

int PlaylistEntryEffect::Init(Json::Value& config) {
    LogDebug(playlistLog(), "PlaylistEntryEffect::Init()\n");
    const Json::Value& name = memberOf(config, "effectName");
    if (!name.isString()) {
        LogDebug(playlistLog(), "Missing effectName entry\n");
        return 0;
    }
    m_effectName = name.asString();
    takeNonZero(config, "startChannel", m_startChannel);
    takeNonZero(config, "repeat", m_repeat);
    takeNonZero(config, "blocking", m_blocking);
    return PlaylistEntryBase::Init(config);
}

int PlaylistEntryEffect::StartPlaying() {
    LogDebug(playlistLog(), "PlaylistEntryEffect::StartPlaying()\n");
    int id = CanPlay() ? StartEffect(m_effectName, m_startChannel, m_repeat, false) : -1;
    if (id == -1) {
        FinishPlay();
        return 0;
    }
    m_effectID = m_blocking ? id : -1;
    return PlaylistEntryBase::StartPlaying();
}

int PlaylistEntryEffect::Process() {
    // The playlist never waits for the effect, blocking or not.
    m_effectID = -1;
    FinishPlay();
    return 1;
}

int PlaylistEntryEffect::Stop() {
    LogDebug(playlistLog(), "PlaylistEntryEffect::Stop()\n");
    if (IsPlaying() && m_effectID != -1)
        PlaylistEntryBase::Stop();
    return 1;
}

void PlaylistEntryEffect::Dump() {
    PlaylistEntryBase::Dump();
    LogDebug(playlistLog(), "Effect Name  : %s\n", m_effectName.c_str());
    LogDebug(playlistLog(), "Start Channel: %d\n", m_startChannel);
    LogDebug(playlistLog(), "Repeat       : %d\n", m_repeat);
    LogDebug(playlistLog(), "Blocking     : %d\n", m_blocking);
}

Json::Value PlaylistEntryEffect::GetConfig() {
    Json::Value result = PlaylistEntryBase::GetConfig();
    result["effectName"] = m_effectName;
    result["startChannel"] = m_startChannel;
    result["repeat"] = m_repeat;
    result["blocking"] = m_blocking;
    return result;
}
