#pragma once

#include <cstdint>
#include <string>

#include "playlist/PlaylistEntryBase.h"

// Plays one file of the sequences folder through the daemon's sequence, the output paced from its own start
// time. Pausing closes the file and blanks the outputs; resuming reopens it at the paused frame.
class PlaylistEntrySequence : public PlaylistEntryBase {
public:
    PlaylistEntrySequence(Playlist* playlist, PlaylistEntryBase* parent = nullptr);
    ~PlaylistEntrySequence() override;

    int Init(Json::Value& config) override;
    // Prepares the file to follow the running one, so that it starts without a lost period when that one ends and
    // this entry comes next.
    int Prep() override;
    // Gives up what Prep prepared; a file it already started is closed.
    void Unprep();
    int StartPlaying() override;
    int Process() override;
    int MsUntilProcess() override;
    int Stop() override;
    void Pause() override;
    int IsPaused() override;
    void Resume() override;
    void Dump() override;
    Json::Value GetConfig() override;
    Json::Value GetMqttStatus() override;
    uint64_t GetLengthInMS() override;
    uint64_t GetElapsedMS() override;

    // Opens the file ready to start at startFrame; false when it cannot be opened.
    virtual bool PreparePlay(int startFrame);

    std::string m_sequenceName;
    // Cleared by an owner whose media position paces the output instead.
    bool m_adjustTiming = true;

private:
    bool playsOwnFile() const;
    // The output thread keeps the file in step with the entry's start time, unless the owner's media paces it.
    void keepPace();
    void stopPacing();
    void noteOpened();
    void publishStarted();
    void publishStopped();
    // The paused position in ms, or -1 when not paused.
    int pausedMS() const;
    // Elapsed and remaining seconds, as the configuration and the MQTT status report them.
    void addPosition(Json::Value& result);

    int64_t m_startTime = 0;
    bool m_prepared = false;
    int m_duration = 0;
    int m_frameTime = 0;
    int m_pausedFrame = -1;
    bool m_openFailed = false; // the last open failed and was reported; the start that follows gives up
    uint64_t m_nextToken = 0;  // what Prep prepared, until the start takes it over or it is given up
    uint64_t m_playNumber = 0; // the sequence's play number of this entry's file
};
