#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include <httpserver.hpp>
#include <json/json.h>

#include "PlayerSnapshot.h"
#include "playlist/Playlist.h"

// PlaylistStatus codes.
enum PlaylistStatus {
    PLAYLIST_IDLE = 0,
    PLAYLIST_PLAYING = 1,
    PLAYLIST_STOPPING_GRACEFULLY = 2,
    PLAYLIST_STOPPING_GRACEFULLY_AFTER_LOOP = 3,
    PLAYLIST_STOPPING_NOW = 4,
    PLAYLIST_PAUSED = 5,
};

// The global main playlist engine, owned by Player::INSTANCE.
extern Playlist* playlist;

// The one front door to playlist playback: every control surface starts, stops, steers and reads the main playlist
// through Player::INSTANCE, which adds the bookkeeping of scheduled runs, the scheduled stop, the "/player" status
// resource and the MQTT playlist topics.
//
// The main loop, HTTP threads, command threads and the MQTT thread all call in; one recursive mutex serialises every
// engine call and every read of the members below (commands run by an entry may call back in on the same thread).
// An entry holds that lock while it runs its command, which may take long, so the status reads (GetStatus,
// IsPlaying, the "/player", "/qlxd/status" and MQTT reports) and the main loop's Process never wait for it: the
// status comes from the engine's atomic, the reports from the last one made when the lock stays busy, and Process
// leaves a busy turn to the next one. The status and schedule reports read a shared snapshot instead of the lock
// (GetSnapshot), so many concurrent readers cost the engine almost nothing. Lock order: the player lock, then the
// report lock; the snapshot's refresh lock comes before both; nothing is taken while the report lock is held. The
// scheduler takes its own lock only after the player lock.
class Player : public httpserver::http_resource {
public:
    static Player INSTANCE;

    Player();
    ~Player() override;
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    std::shared_ptr<httpserver::http_response> render_GET(const httpserver::http_request& req) override;
    std::shared_ptr<httpserver::http_response> render_POST(const httpserver::http_request& req) override;
    std::shared_ptr<httpserver::http_response> render_PUT(const httpserver::http_request& req) override;

    void Init();

    int StartPlaylist(const std::string& name, int repeat, int startPosition = -1, int endPosition = -1,
                      int priority = 1);
    int StartScheduledPlaylist(const std::string& name, int position, int repeat, int scheduleEntry, int priority,
                               time_t startTime, time_t endTime, int stopMethod);
    void StopNow(int force = 0);
    void StopGracefully(int force = 0, int afterCurrentLoop = 0);
    bool AdjustPlaylistStopTime(int seconds);
    int Process();
    // How long the main loop may wait before the next Process while a playlist plays.
    int MsUntilProcess();

    void InsertPlaylistAsNext(const std::string& name, int startPos = -1, int endPos = -1);
    void InsertPlaylistImmediate(const std::string& name, int startPos = -1, int endPos = -1);
    void ProcessMedia();
    bool IsPlaying();
    int GetStatus();
    // The status without taking the player lock, for the frame engine: its threads hold their own locks while
    // the player holds this one and calls into the sequence, so waiting here could deadlock.
    int PeekStatus() const;
    int GetPosition();
    Json::Value GetInfo();
    Json::Value GetConfig();
    Json::Value GetMqttStatusJSON();
    void GetCurrentStatus(Json::Value& result);
    int FindPosForMS(unsigned long long& ms);
    void GetFilenamesForPos(int pos, std::string& sequence, std::string& media);
    int Load(std::string name);
    int Start();
    void RestartItem();
    void NextItem();
    void PrevItem();
    void Pause();
    void Resume();
    void Cleanup();

    std::string GetPlaylistName();
    int GetRepeat();
    int GetScheduleEntry();
    time_t GetFileTime();
    bool WasScheduled();
    int GetStopMethod();

    Json::Value GetStatusJSON();
    // The player as it is now, or as the current entry started while an engine call holds the lock longer than a
    // report waits. While playing it is at most a main-loop turn old.
    std::shared_ptr<const PlayerSnapshot> GetSnapshot();

    // Callers that read the public members below from other threads hold this.
    std::recursive_timed_mutex& Lock() { return m_lock; }

    time_t origStartTime = 0;
    time_t origStopTime = 0;
    time_t startTime = 0;
    time_t stopTime = 0;
    int priority = 0;
    bool forceStopped = false;
    std::string forceStoppedPlaylist;

private:
    class Change;
    using Report = std::shared_ptr<const Json::Value>;
    // Makes a report under the player lock when it can be had within a moment, and keeps it; otherwise answers with
    // the report kept from last time. Reports are shared, not copied.
    template <class Make> Report report(Report& kept, Make make);
    // The playlist's whole configuration is under "details".
    Json::Value makeStatusJSON();
    // Makes and keeps every report; called with the player lock held.
    void keepReports();
    // Makes and shares a snapshot; called with the player lock held.
    std::shared_ptr<const PlayerSnapshot> publishSnapshot();
    bool isCurrent(const PlayerSnapshot& snapshot) const;
    void recordStop(int force);
    void logCountdown(time_t now);
    void playlistCallback(const std::string& topic, const std::string& payload);

    std::recursive_timed_mutex m_lock;
    std::mutex m_reportLock; // guards the kept reports below
    Report m_keptStatusJSON;
    Report m_keptMqttStatus;
    // One reader at a time refreshes the snapshot; the others wait for its result rather than for the player lock.
    std::timed_mutex m_refreshLock;
    std::atomic<std::shared_ptr<const PlayerSnapshot>> m_snapshot{std::make_shared<const PlayerSnapshot>()};
    // Engine calls that ended; each may have changed what a snapshot shows. Written under the player lock.
    std::atomic<uint64_t> m_changes{0};
    std::unique_ptr<Playlist> m_playlist;
    std::atomic<Playlist*> m_playlistForPeek{nullptr};
    std::string playlistName;
    time_t lastProcessTime;
    int stopMethod = 0;
};
