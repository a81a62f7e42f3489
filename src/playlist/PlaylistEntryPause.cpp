/*
 * Waits by comparing the millisecond clock with an end time fixed at start; nothing sleeps here.
 * StartPlaying sets the window, Process finishes the entry once the end has passed, and
 * MsUntilProcess tells how long a caller may wait before the next check. Pause stores the time
 * left and Resume builds a new end time from it, so m_pauseRemaining serves both as the remainder
 * and as the paused flag.
 */
#include "playlist/PlaylistEntryPause.h"

#include <algorithm>

#include "common.h"
#include "log.h"

namespace {
// The longest pause the millisecond clock and its arithmetic hold with room to spare (over 31 years).
constexpr double MAX_PAUSE_SECONDS = 1e9;

// A duration from a file: negative waits no time, longer than the clock holds waits as long as it can.
float boundedDuration(const Json::Value& value) {
    double seconds = value.isConvertibleTo(Json::realValue) ? value.asDouble() : 0.0;
    // NaN fails both comparisons and ends up as 0 below. -5 also becomes 0, and 2e9 becomes 1e9.
    if (seconds >= 0 && seconds <= MAX_PAUSE_SECONDS)
        return (float)seconds;
    double bounded = seconds > 0 ? MAX_PAUSE_SECONDS : 0.0;
    LogWarn(QLXLogger::INSTANCE.Playlist, "Pause duration %g is out of range, using %g\n", seconds, bounded);
    return (float)bounded;
}
} // namespace

PlaylistEntryPause::PlaylistEntryPause(Playlist* playlist, PlaylistEntryBase* parent)
    : PlaylistEntryBase(playlist, parent) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryPause::PlaylistEntryPause()\n");
    m_type = "pause";
}

PlaylistEntryPause::~PlaylistEntryPause() = default;

int PlaylistEntryPause::Init(Json::Value& config) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryPause::Init()\n");
    m_duration = boundedDuration(config["duration"]);
    m_startTime = m_endTime = m_finishTime = m_pauseRemaining = 0;
    return PlaylistEntryBase::Init(config);
}

int PlaylistEntryPause::StartPlaying() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryPause::StartPlaying()\n");
    if (!CanPlay()) {
        FinishPlay();
        return 0;
    }
    m_pauseRemaining = 0;
    m_startTime = GetTimeMS();
    // Computed in double, as a float cannot hold every millisecond of a long pause; 2.5 s adds
    // 2500.
    m_endTime = m_startTime + (int64_t)((double)m_duration * 1000.0);
    return PlaylistEntryBase::StartPlaying();
}

// Returns 0 only when the entry is not running; the call that finishes it still returns 1.
int PlaylistEntryPause::Process() {
    if (!IsStarted() || !IsPlaying() || IsFinished())
        return 0;
    int64_t now = GetTimeMS();
    if (now >= m_endTime) {
        m_finishTime = now;
        FinishPlay();
    }
    return 1;
}

int PlaylistEntryPause::MsUntilProcess() {
    // Clamped while still 64 bits wide, because the longest pause, 1e12 ms, does not fit an int. A
    // passed end gives 0, meaning process now.
    return (int)std::clamp<int64_t>(m_endTime - GetTimeMS(), 0, NO_POLL);
}

int PlaylistEntryPause::Stop() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryPause::Stop()\n");
    m_finishTime = GetTimeMS();
    FinishPlay();
    // Clears the paused flag too, so a stopped entry does not report itself as paused.
    m_pauseRemaining = 0;
    return PlaylistEntryBase::Stop();
}

void PlaylistEntryPause::Pause() {
    // Paused at 4000 with the end at 10000, it keeps 6000; resumed at 20000, the new end is 26000.
    m_pauseRemaining = m_endTime - GetTimeMS();
}

int PlaylistEntryPause::IsPaused() {
    return m_pauseRemaining != 0;
}

// Meant for a paused entry: without a remainder the end becomes the present moment.
void PlaylistEntryPause::Resume() {
    m_endTime = GetTimeMS() + m_pauseRemaining;
    m_pauseRemaining = 0;
}

void PlaylistEntryPause::Dump() {
    PlaylistEntryBase::Dump();
    LogDebug(QLXLogger::INSTANCE.Playlist, "Duration:    %f\n", m_duration);
    LogDebug(QLXLogger::INSTANCE.Playlist, "Cur Time:    %lld\n", (long long)GetTimeMS());
    LogDebug(QLXLogger::INSTANCE.Playlist, "Start Time:  %lld\n", (long long)m_startTime);
    LogDebug(QLXLogger::INSTANCE.Playlist, "End Time:    %lld\n", (long long)m_endTime);
    LogDebug(QLXLogger::INSTANCE.Playlist, "Finish Time: %lld\n", (long long)m_finishTime);
}

Json::Value PlaylistEntryPause::GetConfig() {
    int64_t now = GetTimeMS();
    if (IsPaused()) {
        // While paused the times slide along, so the reported window stays the one that is left.
        m_endTime = now + m_pauseRemaining;
        // With 10 s in all and 6 s left, the start lands 4 s before now, so the elapsed time stays
        // at 4 s too.
        m_startTime = m_endTime - (int64_t)((double)m_duration * 1000.0);
    }
    Json::Value result = PlaylistEntryBase::GetConfig();
    result["duration"] = m_duration;
    result["startTime"] = Json::UInt64(m_startTime);
    result["endTime"] = Json::UInt64(m_endTime);
    result["finishTime"] = Json::UInt64(m_finishTime);
    // Whole seconds, cut off: 1999 ms left shows as 1.
    result["remaining"] = IsPlaying() ? Json::Int64((m_endTime - now) / 1000) : Json::Int64(0);
    return result;
}

uint64_t PlaylistEntryPause::GetLengthInMS() {
    return (uint64_t)(m_duration * 1000.0f);
}

uint64_t PlaylistEntryPause::GetElapsedMS() {
    return IsStarted() && IsPlaying() ? (uint64_t)(GetTimeMS() - m_startTime) : 0;
}
