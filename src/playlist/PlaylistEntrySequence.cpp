/*
 * Plays a sequence file through the global sequence object, which the entries share. A start takes
 * over a file readied by Prep, uses one opened by PreparePlay, or opens the file itself. The play
 * number noted at that moment tells later calls whether the sequence still plays this entry's
 * file. Process ends the entry once it does not, and Stop then leaves the sequence alone. Start
 * and stop are published as events.
 */
#include "playlist/PlaylistEntrySequence.h"

#include <utility>

#include "ChannelOutputThread.h"
#include "Events.h"
#include "Sequence.h"
#include "channeloutput/ChannelOutputSetup.h"
#include "common.h"
#include "log.h"
#include "settings.h"

namespace {

const char* const STATUS_TOPIC = "playlist/sequence/status";
const char* const TOTAL_TOPIC = "playlist/sequence/secondsTotal";

} // namespace

PlaylistEntrySequence::PlaylistEntrySequence(Playlist* playlist, PlaylistEntryBase* parent)
    : PlaylistEntryBase(playlist, parent) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntrySequence::PlaylistEntrySequence()\n");
    m_type = "sequence";
}

PlaylistEntrySequence::~PlaylistEntrySequence() = default;

int PlaylistEntrySequence::Init(Json::Value& config) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntrySequence::Init()\n");
    if (!config.isMember("sequenceName")) {
        LogErr(QLXLogger::INSTANCE.Playlist, "Missing sequenceName entry\n");
        return 0;
    }
    m_sequenceName = config["sequenceName"].isString() ? config["sequenceName"].asString() : "";
    m_pausedFrame = -1;
    return PlaylistEntryBase::Init(config);
}

bool PlaylistEntrySequence::PreparePlay(int startFrame) {
    if (sequence->OpenSequenceFile(m_sequenceName, startFrame, -1) < 1) {
        // The sequence has logged the error and shown the warning; a start that follows does not try again.
        LogDebug(QLXLogger::INSTANCE.Playlist, "Error opening sequence %s\n", m_sequenceName.c_str());
        m_openFailed = true;
        return false;
    }
    noteOpened();
    return true;
}

void PlaylistEntrySequence::noteOpened() {
    // Copied while the sequence has this file open, because the position during a pause is worked
    // out from these values after the file is closed.
    m_duration = sequence->getSeqMSDuration();
    m_frameTime = sequence->getStepTimeMs();
    m_playNumber = sequence->getPlayNumber();
    m_prepared = true;
}

// Once the file has given way to the one prepared to follow it, the running sequence belongs to the next entry.
bool PlaylistEntrySequence::playsOwnFile() const {
    return sequence->getPlayNumber() == m_playNumber;
}

int PlaylistEntrySequence::Prep() {
    // An earlier preparation is cancelled first; otherwise its token would be overwritten and
    // could no longer be given up.
    Unprep();
    m_nextToken = sequence->PrepareNextSequence(m_sequenceName);
    return PlaylistEntryBase::Prep();
}

void PlaylistEntrySequence::Unprep() {
    // The token is zeroed as it is handed over, so the same preparation is not cancelled twice.
    sequence->CancelNextSequence(std::exchange(m_nextToken, 0));
    m_isPrepped = 0;
}

int PlaylistEntrySequence::StartPlaying() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntrySequence::StartPlaying()\n");
    if (!CanPlay()) {
        Unprep();
        m_prepared = false;
        FinishPlay();
        return 0;
    }
    m_pausedFrame = -1;
    uint64_t token = std::exchange(m_nextToken, 0);
    if (sequence->TakeOverNextSequence(token)) {
        // Started already, in the period after the last frame of the file before it.
        noteOpened();
        // Counts from the file's first frame, not from this call: with 50 ms already played at
        // time 10,000, the start time is 9,950.
        m_startTime = GetTimeMS() - sequence->getSeqMSElapsed();
    } else {
        sequence->CancelNextSequence(token);
        // After a failed PreparePlay the flag is true, so the file is not opened again and the
        // entry ends below.
        if (!m_prepared && !std::exchange(m_openFailed, false))
            PreparePlay(0);
        // The attempt just made may have set the flag again; cleared, it lets the next start try
        // the file afresh.
        m_openFailed = false;
        // A file that cannot be read never shows as playing: the entry ends at once, and the playlist moves on.
        if (!m_prepared) {
            FinishPlay();
            return 0;
        }
        ResetChannelOutputFrameNumber();
        sequence->StartSequence();
        m_startTime = GetTimeMS();
    }
    // Comes after both branches, since it passes on the start time and play number they set.
    keepPace();
    LogDebug(QLXLogger::INSTANCE.Playlist, "Started Sequence, ID: %s\n", m_sequenceName.c_str());
    publishStarted();
    // Whole seconds are published, so 90,500 ms gives 90; an unknown length is sent as an empty
    // text instead of 0.
    if (m_duration >= 1)
        Events::Publish(TOTAL_TOPIC, m_duration / 1000);
    else
        Events::Publish(TOTAL_TOPIC, std::string());
    return PlaylistEntryBase::StartPlaying();
}

int PlaylistEntrySequence::Process() {
    if (!sequence->IsSequenceRunning() || !playsOwnFile()) {
        stopPacing();
        FinishPlay();
        m_prepared = false;
        publishStopped();
        return 1;
    }
    return 1;
}

int PlaylistEntrySequence::MsUntilProcess() {
    // The sequence wakes the main loop when its file ends or gives way to the next; the output thread keeps pace.
    return NO_POLL;
}

void PlaylistEntrySequence::keepPace() {
    if (m_adjustTiming)
        PaceChannelOutputFrom(m_startTime, m_playNumber);
}

void PlaylistEntrySequence::stopPacing() {
    // When an owner's media sets the pace, neither starting nor stopping this entry touches it.
    if (m_adjustTiming)
        PaceChannelOutputFrom(0, 0);
}

int PlaylistEntrySequence::Stop() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntrySequence::Stop()\n");
    stopPacing();
    // If the next entry's file has already taken over, closing here would cut that one off.
    if (playsOwnFile())
        sequence->CloseSequenceFile();
    m_prepared = false;
    publishStopped();
    return PlaylistEntryBase::Stop();
}

void PlaylistEntrySequence::Pause() {
    stopPacing();
    // Read before the file is closed. The division rounds down to a whole frame: 10,020 ms at 25
    // ms a frame is frame 400, which Resume shows from its beginning.
    m_pausedFrame = sequence->getSeqMSElapsed() / sequence->getStepTimeMs();
    sequence->CloseSequenceFile();
    sequence->SendBlankingData();
    // Until Resume reopens the file, GetElapsedMS gives 0; the paused position is reported by
    // addPosition.
    m_prepared = false;
}

int PlaylistEntrySequence::IsPaused() {
    return m_pausedFrame != -1;
}

void PlaylistEntrySequence::Resume() {
    if (m_pausedFrame < 0)
        return;
    if (!PreparePlay(m_pausedFrame)) {
        // The entry ends here, so the failure must not make a later start skip opening the file.
        m_openFailed = false;
        m_pausedFrame = -1;
        stopPacing();
        FinishPlay();
        return;
    }
    sequence->StartSequence();
    // Set back by the part already played: frame 400 at 25 ms puts the start 10,000 ms before now.
    // Without this, pacing would treat the resumed frame as the first.
    m_startTime = GetTimeMS() - (int64_t)m_pausedFrame * sequence->getStepTimeMs();
    keepPace();
    LogDebug(QLXLogger::INSTANCE.Playlist, "Started Sequence, ID: %s\n", m_sequenceName.c_str());
    m_pausedFrame = -1;
    publishStarted();
}

void PlaylistEntrySequence::publishStarted() {
    // Resume needs only this topic, as Pause leaves the published total in place.
    Events::Publish(STATUS_TOPIC, m_sequenceName);
}

void PlaylistEntrySequence::publishStopped() {
    Events::Publish(STATUS_TOPIC, std::string());
    Events::Publish(TOTAL_TOPIC, std::string());
}

void PlaylistEntrySequence::Dump() {
    PlaylistEntryBase::Dump();
    LogDebug(QLXLogger::INSTANCE.Playlist, "Sequence Filename: %s\n", m_sequenceName.c_str());
}

int PlaylistEntrySequence::pausedMS() const {
    return m_pausedFrame < 0 ? -1 : m_pausedFrame * m_frameTime;
}

void PlaylistEntrySequence::addPosition(Json::Value& result) {
    // During a pause the file is closed, so the figures come from the kept length and frame. Each
    // is rounded down by itself: 10,500 of 60,000 ms gives 10 elapsed and 49 remaining.
    int paused = pausedMS();
    result["sequenceName"] = m_sequenceName;
    if (paused >= 0) {
        result["secondsElapsed"] = paused / 1000;
        result["secondsRemaining"] = (m_duration - paused) / 1000;
    } else {
        result["secondsElapsed"] = sequence->getSeqMSElapsed() / 1000;
        result["secondsRemaining"] = sequence->getSeqMSRemaining() / 1000;
    }
}

Json::Value PlaylistEntrySequence::GetConfig() {
    Json::Value result = PlaylistEntryBase::GetConfig();
    addPosition(result);
    return result;
}

Json::Value PlaylistEntrySequence::GetMqttStatus() {
    Json::Value result = PlaylistEntryBase::GetMqttStatus();
    addPosition(result);
    result["secondsTotal"] = (IsPaused() ? m_duration : sequence->getSeqMSDuration()) / 1000;
    return result;
}

uint64_t PlaylistEntrySequence::GetLengthInMS() {
    // Zero stands for not yet known: a measured length is kept, while a file that could not be
    // read is tried again on the next call.
    if (m_duration != 0)
        return (uint64_t)m_duration;
    // Checked before the name becomes part of a path, so a name leading out of the folder is not
    // opened and has length 0.
    if (!Sequence::StaysInSequencesFolder(m_sequenceName))
        return 0;
    std::string path = getQLXMediaDir("/sequences") + "/" + m_sequenceName;
    if (FileExists(path)) {
        // Measuring leaves the report of a file that does not open to the start that plays it.
        if (auto file = VSEQFile::openVSEQFile(path, false))
            m_duration = (int)(file->seqNumPeriods * file->seqStepTime);
    }
    return (uint64_t)m_duration;
}

uint64_t PlaylistEntrySequence::GetElapsedMS() {
    // Without an open file of its own the entry reports 0, as the shared sequence may be playing
    // another one.
    return m_prepared ? (uint64_t)(int64_t)sequence->getSeqMSElapsed() : 0;
}
