#pragma once

#include <limits>

#include <cstdint>
#include <string>

#include <json/json.h>

class Playlist;

// Where the engine goes after an entry has finished.
enum class PlaylistBranchType {
    None = 0,
    Index = 1,   // to the section GetNextSection() at entry GetNextItem()
    Offset = 2,  // GetNextItem() entries from the current one
    Playlist = 3 // the playlist GetNextData() names was queued as the next one
};

// One item of a playlist: what every entry type shares, and the life cycle the engine drives it through.
class PlaylistEntryBase {
public:
    static constexpr int POLL_MS = 10;
    // What MsUntilProcess says when only the entry's end, a wake-up of the main loop, needs the next call.
    static constexpr int NO_POLL = std::numeric_limits<int>::max();

    PlaylistEntryBase(Playlist* playlist, PlaylistEntryBase* parent = nullptr);
    virtual ~PlaylistEntryBase();
    PlaylistEntryBase(const PlaylistEntryBase&) = delete;
    PlaylistEntryBase& operator=(const PlaylistEntryBase&) = delete;

    virtual int Init(Json::Value& config);
    virtual int StartPlaying();
    virtual int IsStarted();
    virtual int IsPlaying();
    virtual int IsFinished();
    virtual int Prep();
    virtual int Process();
    // How long this entry may go without a Process call. What it cannot foresee (a file that ends, a command) wakes
    // the main loop; an entry that has to look for its own end is asked again after POLL_MS.
    virtual int MsUntilProcess();
    virtual int Stop();
    virtual void Pause();
    virtual int IsPaused();
    virtual void Resume();
    virtual int HandleSigChild(int pid);
    virtual void Dump();
    virtual Json::Value GetConfig();
    virtual Json::Value GetMqttStatus();
    virtual std::string ReplaceMatches(std::string text);
    virtual uint64_t GetLengthInMS();
    virtual uint64_t GetElapsedMS();
    virtual int GetNextBranchType();
    virtual std::string GetNextSection();
    virtual int GetNextItem();
    virtual std::string GetNextData();

    int CanPlay();
    int FinishPlay();

    // Limits the entry to one play.
    void SetPlayOnce(int playOnce) { m_playOnce = playOnce; }

protected:
    std::string m_type = "base";
    std::string m_note;
    int m_enabled = 1;
    int m_isStarted = 0;
    int m_isPlaying = 0;
    int m_isFinished = 0;
    int m_playOnce = 0;
    int m_playCount = 0;
    int m_isPrepped = 0;
    int m_deprecated = 0;
    Json::Value m_config;
    PlaylistEntryBase* m_parent;
    Playlist* m_parentPlaylist;
};
