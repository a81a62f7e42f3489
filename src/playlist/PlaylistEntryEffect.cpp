/*
 * Starts an effect and finishes the entry on the next Process call without waiting for it. Init
 * requires effectName and takes the other settings only when they are non-zero. StartPlaying keeps
 * the effect's ID in m_effectID only for a blocking entry, and Process clears it, so Stop has
 * something to act on only between those two calls.
 */
#include "playlist/PlaylistEntryEffect.h"

#include "SafeJson.h"
#include "effects.h"
#include "log.h"

namespace {
// A key that is missing, zero or not a number leaves the member as it is.
void takeNonZero(const Json::Value& config, const char* key, int& member) {
    int value = intOf(memberOf(config, key), 0);
    if (value)
        member = value;
}
} // namespace

PlaylistEntryEffect::PlaylistEntryEffect(Playlist* playlist, PlaylistEntryBase* parent)
    : PlaylistEntryBase(playlist, parent) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryEffect::PlaylistEntryEffect()\n");
    m_type = "effect";
}

PlaylistEntryEffect::~PlaylistEntryEffect() = default;

int PlaylistEntryEffect::Init(Json::Value& config) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryEffect::Init()\n");
    const Json::Value& name = memberOf(config, "effectName");
    if (!name.isString()) {
        LogDebug(QLXLogger::INSTANCE.Playlist, "Missing effectName entry\n");
        return 0;
    }
    m_effectName = name.asString();
    // Numbers left out keep the members' default of 0.
    takeNonZero(config, "startChannel", m_startChannel);
    takeNonZero(config, "repeat", m_repeat);
    takeNonZero(config, "blocking", m_blocking);
    return PlaylistEntryBase::Init(config);
}

int PlaylistEntryEffect::StartPlaying() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryEffect::StartPlaying()\n");
    // -1 stands both for an entry that may not play, where StartEffect is not called, and for an
    // effect that did not start; either way the entry finishes at once.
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
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryEffect::Stop()\n");
    // An ID is present only for a blocking entry that Process has not yet handled; in other cases
    // the base Stop is skipped and 1 is still returned.
    if (IsPlaying() && m_effectID != -1)
        PlaylistEntryBase::Stop();
    return 1;
}

void PlaylistEntryEffect::Dump() {
    PlaylistEntryBase::Dump();
    LogDebug(QLXLogger::INSTANCE.Playlist, "Effect Name  : %s\n", m_effectName.c_str());
    LogDebug(QLXLogger::INSTANCE.Playlist, "Start Channel: %d\n", m_startChannel);
    LogDebug(QLXLogger::INSTANCE.Playlist, "Repeat       : %d\n", m_repeat);
    LogDebug(QLXLogger::INSTANCE.Playlist, "Blocking     : %d\n", m_blocking);
}

Json::Value PlaylistEntryEffect::GetConfig() {
    Json::Value result = PlaylistEntryBase::GetConfig();
    result["effectName"] = m_effectName;
    result["startChannel"] = m_startChannel;
    result["repeat"] = m_repeat;
    result["blocking"] = m_blocking;
    return result;
}
