#pragma once

#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "PlayerSnapshot.h"
#include "ScheduleEntry.h"
#include "ScheduledItem.h"

class Command;

// Starts playlists and runs commands at the times of the schedule file: expands its entries into occurrences over a
// window of days, checks them once a second from the main loop, fires countdown presets, lets a higher-priority
// entry take over a running scheduled playlist and resumes a playlist a restart interrupted.
//
// Lock order: Player's lock, then m_scheduleLock. Everything here that calls Player takes Player's lock first, so a
// command that runs under Player's lock (a playlist's command entry running "Start Next Scheduled Item") and the
// tick never wait for each other; the tick only tries Player's lock and leaves a busy turn to a later one. Status
// reads take m_scheduleLock alone and read the player's snapshot outside it.
class Scheduler {
public:
    Scheduler();
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    void ScheduleProc();
    void CheckIfShouldBePlayingNow(int ignoreRepeat = 0, int existingIndex = -1);
    void ReloadScheduleFile();
    void SetTimeDelta(int seconds, int limitSeconds);
    std::string GetPlaylistThatShouldBePlaying(int& repeat);

    // The next playlist the schedule will start, read in one go.
    struct NextPlaylist {
        bool enabled = true;
        bool found = false;
        std::string playlist;
        time_t startTime = 0;
        int dayIndex = 0;
        bool operator==(const NextPlaylist&) const = default;
    };

    static std::string GetDayTextFromDayIndex(int code);
    NextPlaylist GetNextPlaylist();
    std::string GetNextPlaylistName();
    std::string GetNextPlaylistStartStr();
    static std::string NextPlaylistName(const NextPlaylist& next);
    static std::string NextPlaylistStartStr(const NextPlaylist& next, const std::string& format);
    Json::Value GetInfo();
    // GetInfo made from what it reads: the next playlist, the player, the wall clock and the date and time format.
    static Json::Value Info(const NextPlaylist& next, const PlayerSnapshot& player, time_t now,
                            const std::string& format);
    // The format of the schedule's dates and times, from the date format and time format settings.
    static std::string DateTimeFormat(const std::string& dateFormat, const std::string& timeFormat);
    Json::Value GetSchedule();
    void SchedulePrint();
    void DumpScheduledItem(time_t start, ScheduledItem* item);
    void DumpScheduledItems();
    bool StartNextScheduledItemNow();

    // Waits, at most maxMs, for scheduled commands still running on their own threads; the daemon calls it before
    // it releases the commands they may be using.
    void FinishCommands(int maxMs);

private:
    struct CommandThreads;

    void RegisterCommands();
    void LoadScheduleFromFile();
    bool LoadEntries(Json::Value& root);
    bool ScheduledFileExists(const ScheduleEntry& entry);
    void AddScheduledItems(ScheduleEntry* entry, int entryIndex);
    void PushWeekdays(ScheduleEntry* entry, int wday, int window, int& delta, time_t threshold);
    void PushOddEvenDays(ScheduleEntry* entry, int wday, int window, int& delta, time_t threshold);
    void ClearScheduledItems();
    // Without playlists, only the commands are checked: playlists need the player's lock.
    void CheckScheduledItems(bool restarted, bool playlists);
    void SettleCommandItem(ScheduledItem* item, time_t now);
    void RunCommand(ScheduledItem* item);
    void CheckPlaylistItem(ScheduledItem* item, bool restarted, time_t now);
    void TakeOver();
    void StartPlaylistItem(ScheduledItem* item, bool restarted);
    void Countdown(time_t start, const std::vector<std::unique_ptr<ScheduledItem>>& items, time_t now);
    void SetItemRan(ScheduledItem* item, bool ran);
    ScheduledItem* GetNextScheduledPlaylist();
    std::string DateTimeFormat();

    bool m_schedulerDisabled = false;
    std::atomic<bool> m_loadSchedule{true};
    int m_lastLoadDate = 0;
    int m_timeDelta = 0;
    time_t m_timeDeltaThreshold = 0;
    time_t m_lastProcTime = 0;          // the second whose commands were last checked
    time_t m_lastPlaylistCheckTime = 0; // the second whose playlists were last checked, under the player's lock
    std::recursive_mutex m_scheduleLock;
    std::vector<ScheduleEntry> m_schedule;
    ScheduledItems m_scheduledItems;
    ScheduledItems m_ranItems;
    int m_forcedNextPlaylist = -1;

    std::vector<std::pair<std::string, Command*>> m_commands;
    std::shared_ptr<CommandThreads> m_commandThreads;
};

// The daemon's scheduler; null until start-up creates it.
extern Scheduler* scheduler;
