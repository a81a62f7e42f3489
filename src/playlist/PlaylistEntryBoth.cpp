/*
 * Runs a media part and a sequence part as one playlist entry. Init builds both parts from the
 * same configuration, and StartPlaying prepares both before starting the sequence and then the
 * media. Process passes the call on to both and ends the entry, stopping the other part, as soon
 * as one has finished. The media part may be missing, so the methods check for it and fall back to
 * the sequence. The entry's own started, playing and finished flags stay in the base class.
 */
#include "playlist/PlaylistEntryBoth.h"

#include <algorithm>
#include <thread>

#include "MultiSync.h"
#include "common.h"
#include "log.h"
#include "mediaoutput/MediaDetails.h"

PlaylistEntryBoth::PlaylistEntryBoth(Playlist* playlist, PlaylistEntryBase* parent)
    : PlaylistEntryBase(playlist, parent) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryBoth::PlaylistEntryBoth()\n");
    m_type = "both";
}

PlaylistEntryBoth::~PlaylistEntryBoth() = default;

std::unique_ptr<PlaylistEntryMedia> PlaylistEntryBoth::newMediaPart() {
    return std::make_unique<PlaylistEntryMedia>(m_parentPlaylist, this);
}

std::unique_ptr<PlaylistEntrySequence> PlaylistEntryBoth::newSequencePart() {
    return std::make_unique<PlaylistEntrySequence>(m_parentPlaylist, this);
}

int PlaylistEntryBoth::Init(Json::Value& config) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryBoth::Init()\n");
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_sequenceEntry = newSequencePart();
    m_mediaEntry = newMediaPart();
    // Losing the media part is tolerated, whereas a sequence part that fails Init below makes the
    // whole entry fail.
    if (!m_mediaEntry->Init(config))
        m_mediaEntry.reset();
    else
        m_mediaName = m_mediaEntry->m_mediaFilename;
    // The media's position paces the frames, not the sequence's own start time.
    m_sequenceEntry->m_adjustTiming = false;
    if (!m_sequenceEntry->Init(config))
        return 0;
    m_sequenceName = m_sequenceEntry->m_sequenceName;
    // The base Init runs last, so the flags and the stored configuration are set only once the
    // sequence part has been accepted.
    return PlaylistEntryBase::Init(config);
}

// Sleeps until just before the media is due to start, counted from the moment it was opened. It
// does nothing without MultiSync, without a media part or when no open time is recorded. With a
// start delay of 100 ms and a file opened 30 ms ago, it sleeps 100 - 30 - 2 = 68 ms. The caller
// holds m_mutex meanwhile, so other operations on this entry wait too.
void PlaylistEntryBoth::waitForOpenStartDelay() {
    if (!multiSync || !multiSync->isMultiSyncEnabled() || !m_mediaEntry || m_mediaEntry->m_openTime == 0)
        return;
    int64_t elapsed = GetTimeMS() - m_mediaEntry->m_openTime;
    // The media part waits out the last 2 ms itself, so the sequence starts just before the media.
    int64_t wait = PlaylistEntryMedia::m_openStartDelay - elapsed - 2;
    // If preparing took longer than the delay, the value is zero or negative and the start goes
    // ahead at once.
    if (wait >= 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
}

int PlaylistEntryBoth::StartPlaying() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryBoth::StartPlaying()\n");
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!CanPlay()) {
        FinishPlay();
        return 0;
    }
    // Both parts are prepared before the wait, so the time this takes counts towards the start
    // delay instead of adding to it. Only Init creates the media part, so once dropped it stays
    // away on later plays.
    if (m_mediaEntry && !m_mediaEntry->PreparePlay())
        m_mediaEntry.reset();
    if (!m_mediaEntry)
        LogDebug(QLXLogger::INSTANCE.Playlist, "Skipping media playlist entry, likely blacklisted audio: %s\n",
                 m_mediaName.c_str());
    // A failure here is only logged; the result of the sequence's StartPlaying below decides
    // whether the entry can run.
    if (!m_sequenceEntry->PreparePlay(0))
        LogDebug(QLXLogger::INSTANCE.Playlist, "Problems starting sequence: %s\n",
                 m_sequenceEntry->m_sequenceName.c_str());
    waitForOpenStartDelay();
    if (!m_sequenceEntry->StartPlaying()) {
        LogDebug(QLXLogger::INSTANCE.Playlist, "Could not start sequence: %s\n",
                 m_sequenceEntry->m_sequenceName.c_str());
        // The media was already prepared, so it has to be stopped even though it never started.
        // The part itself is kept for a later play.
        if (m_mediaEntry)
            m_mediaEntry->Stop();
        FinishPlay();
        return 0;
    }
    // The sequence is already running at this point, so it must be stopped before the entry is
    // marked finished. This play ends here, but with the media part gone a later one runs the
    // sequence alone.
    if (m_mediaEntry && !m_mediaEntry->StartPlaying()) {
        LogDebug(QLXLogger::INSTANCE.Playlist, "Could not start media: %s\n", m_mediaName.c_str());
        m_mediaEntry.reset();
        m_sequenceEntry->Stop();
        FinishPlay();
        return 0;
    }
    // Reached only when the start succeeded, so failed attempts do not raise the play count. The
    // base method may call Dump, which locks m_mutex again on this thread; the mutex must
    // therefore stay recursive.
    return PlaylistEntryBase::StartPlaying();
}

int PlaylistEntryBoth::Process() {
    LogExcess(QLXLogger::INSTANCE.Playlist, "PlaylistEntryBoth::Process()\n");
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_mediaEntry)
        m_mediaEntry->Process();
    m_sequenceEntry->Process();
    // Stopping the sequence may make the next check true as well. That does no harm to the flags,
    // because a second FinishPlay sets the same values.
    if (m_mediaEntry && m_mediaEntry->IsFinished()) {
        FinishPlay();
        m_sequenceEntry->Stop();
    }
    if (m_sequenceEntry->IsFinished()) {
        FinishPlay();
        if (m_mediaEntry)
            m_mediaEntry->Stop();
    }
    return PlaylistEntryBase::Process();
}

int PlaylistEntryBoth::MsUntilProcess() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The more urgent part wins: 10 ms from one and NO_POLL from the other give 10, since NO_POLL
    // is the largest int.
    int sequenceMs = m_sequenceEntry->MsUntilProcess();
    return m_mediaEntry ? std::min(m_mediaEntry->MsUntilProcess(), sequenceMs) : sequenceMs;
}

int PlaylistEntryBoth::Stop() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryBoth::Stop()\n");
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_mediaEntry)
        m_mediaEntry->Stop();
    m_sequenceEntry->Stop();
    return PlaylistEntryBase::Stop();
}

void PlaylistEntryBoth::Pause() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_mediaEntry)
        m_mediaEntry->Pause();
    m_sequenceEntry->Pause();
}

int PlaylistEntryBoth::IsPaused() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Pause and Resume go to both parts, and the media part answers for the pair while it exists.
    return m_mediaEntry ? m_mediaEntry->IsPaused() : m_sequenceEntry->IsPaused();
}

void PlaylistEntryBoth::Resume() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_mediaEntry)
        m_mediaEntry->Resume();
    m_sequenceEntry->Resume();
}

void PlaylistEntryBoth::Dump() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    PlaylistEntryBase::Dump();
    if (m_mediaEntry)
        m_mediaEntry->Dump();
    // Unlike the playback methods, the dump and most status queries also work before Init, when
    // there is no sequence part yet.
    if (m_sequenceEntry)
        m_sequenceEntry->Dump();
}

Json::Value PlaylistEntryBoth::GetConfig() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Json::Value result = PlaylistEntryBase::GetConfig();
    if (!m_sequenceEntry)
        return result;
    // Without a media part the sequence's configuration stands in, so "media" is present whenever
    // "sequence" is.
    result["media"] = m_mediaEntry ? m_mediaEntry->GetConfig() : m_sequenceEntry->GetConfig();
    result["sequence"] = m_sequenceEntry->GetConfig();
    return result;
}

Json::Value PlaylistEntryBoth::GetMqttStatus() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Json::Value result = PlaylistEntryBase::GetMqttStatus();
    if (m_mediaEntry) {
        uint64_t total = m_mediaEntry->GetLengthInMS();
        uint64_t elapsed = m_mediaEntry->GetElapsedMS();
        result["secondsRemaining"] = (Json::UInt64)((total - elapsed) / 1000);
        result["secondsTotal"] = (Json::UInt64)(total / 1000);
        result["secondsElapsed"] = (Json::UInt64)(elapsed / 1000);
        result["mediaName"] = m_mediaEntry->m_mediaFilename;
    }
    if (m_sequenceEntry) {
        Json::Value s = m_sequenceEntry->GetMqttStatus();
        // These values replace the seconds written from the media part above, so with a sequence
        // part present the reported times are the sequence's, while mediaName stays.
        for (const char* key : {"sequenceName", "secondsRemaining", "secondsTotal", "secondsElapsed"})
            result[key] = s[key];
    }
    MediaDetails details = MediaDetails::INSTANCE;
    result["mediaTitle"] = details.title;
    result["mediaArtist"] = details.artist;
    return result;
}

uint64_t PlaylistEntryBoth::GetLengthInMS() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    uint64_t m = m_mediaEntry ? m_mediaEntry->GetLengthInMS() : 0;
    if (!m_sequenceEntry)
        return m;
    uint64_t s = m_sequenceEntry->GetLengthInMS();
    // The entry ends with its shorter part: media of 180000 ms and a sequence of 200000 ms give
    // 180000. A media length of 0 counts as unknown, and the sequence's length is used.
    return m != 0 && m < s ? m : s;
}

uint64_t PlaylistEntryBoth::GetElapsedMS() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_mediaEntry)
        return m_mediaEntry->GetElapsedMS();
    return m_sequenceEntry ? m_sequenceEntry->GetElapsedMS() : 0;
}
