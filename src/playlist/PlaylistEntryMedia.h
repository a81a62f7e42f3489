#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "mediaoutput/MediaOutputBase.h"
#include "playlist/PlaylistEntryBase.h"

// Plays one audio or video file, or one picked at random from the music or videos folder, through a media
// output of its own. Pausing closes the output; resuming opens a new one at the paused time.
class PlaylistEntryMedia : public PlaylistEntryBase {
public:
    PlaylistEntryMedia(Playlist* playlist, PlaylistEntryBase* parent = nullptr);
    ~PlaylistEntryMedia() override;

    int Init(Json::Value& config) override;
    int StartPlaying() override;
    int Process() override;
    int Stop() override;
    void Pause() override;
    int IsPaused() override;
    void Resume() override;
    int HandleSigChild(int pid) override;
    void Dump() override;
    Json::Value GetConfig() override;
    Json::Value GetMqttStatus() override;
    uint64_t GetLengthInMS() override;
    uint64_t GetElapsedMS() override;

    // Picks the file of a random mode and opens the output.
    virtual bool PreparePlay();

    bool OpenMediaOutput();
    bool CloseMediaOutput();
    int GetFileList();
    std::string GetNextRandomFile();

    int64_t m_openTime = 0;
    std::string m_mediaFilename;
    // Milliseconds followers get between the open and the start packets; read once per process.
    static int m_openStartDelay;

private:
    void publishMedia(const std::string& name, const std::string& title, const std::string& artist);
    void publishEmpty();
    void cacheLengthFromStatus();
    const MediaOutputStatus& shownStatus();

    unsigned int m_randomSeed;
    std::string m_mediaPrefix;
    std::string m_videoOut = "--Default--";
    MediaOutputBase* m_mediaOutput = nullptr;
    std::mutex m_mediaOutputLock; // guards m_mediaOutput
    uint64_t m_lengthMS = 0;
    std::string m_fileMode = "single";
    std::list<std::string> m_files;
    int m_pausedTime = -1;
    MediaOutputStatus m_pausedStatus;
};
