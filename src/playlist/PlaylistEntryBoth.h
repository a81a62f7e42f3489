#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "playlist/PlaylistEntryBase.h"
#include "playlist/PlaylistEntryMedia.h"
#include "playlist/PlaylistEntrySequence.h"

// Plays a sequence together with a media file whose position paces the frames; whichever ends first ends the
// other. A media part that cannot be prepared or started is dropped for good and the sequence plays alone.
class PlaylistEntryBoth : public PlaylistEntryBase {
public:
    PlaylistEntryBoth(Playlist* playlist, PlaylistEntryBase* parent = nullptr);
    ~PlaylistEntryBoth() override;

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
    Json::Value GetMqttStatus() override;
    uint64_t GetLengthInMS() override;
    uint64_t GetElapsedMS() override;

    std::string m_sequenceName;
    std::string m_mediaName;

protected:
    // The parts, made by Init; tests give stand-ins.
    virtual std::unique_ptr<PlaylistEntryMedia> newMediaPart();
    virtual std::unique_ptr<PlaylistEntrySequence> newSequencePart();

    std::unique_ptr<PlaylistEntryMedia> m_mediaEntry;
    std::unique_ptr<PlaylistEntrySequence> m_sequenceEntry;

private:
    void waitForOpenStartDelay();

    std::recursive_mutex m_mutex; // held for every operation, status queries included
};
