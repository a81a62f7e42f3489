/*
 * Declares the timed wait entry, whose state is one window of clock times plus the remainder held
 * during a pause.
 */
#pragma once

#include "playlist/PlaylistEntryBase.h"

// Waits a number of seconds; a playlist pause freezes the time left.
class PlaylistEntryPause : public PlaylistEntryBase {
public:
    PlaylistEntryPause(Playlist* playlist, PlaylistEntryBase* parent = nullptr);
    ~PlaylistEntryPause() override;

    int Init(Json::Value& config) override;
    int StartPlaying() override;
    int Process() override;
    int MsUntilProcess() override;
    int Stop() override;
    void Pause() override;
    int IsPaused() override;
    void Resume() override;
    void Dump() override;
    Json::Value GetConfig() override;
    uint64_t GetLengthInMS() override;
    uint64_t GetElapsedMS() override;

private:
    // In seconds, kept in range by Init; the fields below are in milliseconds.
    float m_duration = 0;
    int64_t m_startTime = 0;
    int64_t m_endTime = 0;
    int64_t m_finishTime = 0;
    // Any value but 0 means paused.
    int64_t m_pauseRemaining = 0;
};
