#pragma once

#include <atomic>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "playlist/PlaylistEntryBase.h"

// The playlist engine: loads a playlist of lead-in, main and lead-out entries, steps from entry to entry, repeats
// the main section, and plays other playlists inserted into the running one.
//
// Not thread-safe on its own: the player serialises every call. Entries are shared so that an entry that runs a
// command which replaces or stops the playlist is not destroyed while its own code is still running.
class PlaylistEntrySequence;

class Playlist {
public:
    explicit Playlist(Playlist* parent = nullptr);
    ~Playlist();
    Playlist(const Playlist&) = delete;
    Playlist& operator=(const Playlist&) = delete;

    int Load(const char* name);
    int Load(Json::Value& playlist);
    void RandomizeMainPlaylist();
    int Start();
    int Play(const char* name, int position, int repeat, int scheduleEntry, int endPosition);
    int Process();
    // How long the playlist may go without a Process call (see PlaylistEntryBase::MsUntilProcess).
    int MsUntilProcess();
    void ProcessMedia();
    void StopNow(int force);
    void StopGracefully(int force, int afterCurrentLoop);
    void InsertPlaylistAsNext(const std::string& name, int startPos, int endPos);
    void InsertPlaylistImmediate(const std::string& name, int startPos, int endPos);

    int getPlaylistStatus() const { return m_status; }
    bool IsPlaying() const { return m_status != 0; }
    // 1-based position of the current entry over all sections; 0 when nothing plays.
    int GetPosition() const { return m_status != 0 && m_position >= 0 ? m_position + 1 : 0; }
    Json::Value GetInfo();
    Json::Value GetConfig();
    Json::Value GetMqttStatusJSON();
    void GetCurrentStatus(Json::Value& status);
    int FindPosForMS(unsigned long long& ms);
    void GetFilenamesForPos(int pos, std::string& sequence, std::string& media);

    void RestartItem();
    void NextItem();
    void PrevItem();
    void Pause();
    void Resume();
    void Cleanup();
    void MQTTHandler(std::string topic, std::string payload);

    // A new entry of this type, not yet initialised; null for an unknown type.
    static std::unique_ptr<PlaylistEntryBase> NewEntry(Playlist* playlist, const std::string& type);
    // Builds the entry of the object's "type"; null (with an error line) for an unknown type or a failed Init.
    static std::unique_ptr<PlaylistEntryBase> CreateEntry(Playlist* playlist, Json::Value& entry);
    // A playlist or script name must stay inside its media folder.
    static bool IsSafeName(const std::string& name);

    // Called as each entry starts, before it runs anything (its command or script may take long); inserted
    // playlists inherit it.
    void SetEntryStartHook(std::function<void()> hook) { m_onEntryStart = std::move(hook); }

    std::string name;
    int repeat = 0;
    int loop = 0; // completed passes through the main section
    int scheduleEntry = -1;
    time_t fileTime = 0;

private:
    using EntryPtr = std::shared_ptr<PlaylistEntryBase>;

    int prepare(const char* playlistName, int position, int repeatArg, int endPosition);
    bool loadSection(Json::Value& playlist, const char* section);
    void startEntryAt(int index);
    void advance(bool followBranch);
    void moveOn(bool followBranch);
    // counting: a loop back to the main section's start counts as a completed pass.
    int nextIndex(bool followBranch, bool counting = true);
    void prepareNext();
    void cancelPreparedNext();
    void finish();
    void releaseEntries();
    void stopEntries();
    void processInserted();
    void startInserted(std::shared_ptr<Playlist> child);
    std::string sectionOf(int index) const;
    int sectionStart(const std::string& section) const;
    EntryPtr entryAt(int pos) const;
    EntryPtr playingEntry();
    void callPlugins(const std::string& action);

    std::vector<EntryPtr> m_entries;
    int m_leadInCount = 0;
    int m_mainCount = 0;
    int m_random = 0;
    Json::Value m_description;

    // Written under the player lock; read without it by the frame engine (see Player::PeekStatus).
    std::atomic<int> m_status{0};
    int m_statusBeforePause = 0;
    int m_position = -1;
    EntryPtr m_current;
    // The sequence entry to follow the current one, its file prepared ahead.
    std::shared_ptr<PlaylistEntrySequence> m_preparedNext;
    int m_startPosition = -1;
    int m_endPosition = -1;
    // Some entry kept playing after its start since the playlist started or last went back to its main section.
    bool m_passPlayed = false;
    // Bumped whenever the entries or the current entry are replaced behind a running call.
    unsigned m_generation = 0;

    std::function<void()> m_onEntryStart;
    std::shared_ptr<Playlist> m_inserted; // plays now, in place of the current entry
    std::shared_ptr<Playlist> m_queued;   // plays once the current entry has finished
};
