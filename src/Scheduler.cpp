/*
 * Runs the occurrences of the schedule when their time comes. ScheduleProc is called again and
 * again: once a second it reloads the schedule if needed and settles commands, then checks
 * playlists if it can get the player's lock. Each occurrence carries a ran flag that keeps it from
 * being handled twice; SetItemRan also stores a record of it that does not depend on the loaded
 * entries. Commands run on detached threads, while playlists go to the player, by priority.
 * m_scheduleLock guards the schedule and is recursive, because methods that hold it call others
 * that take it.
 */
#include "Scheduler.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "Player.h"
#include "WallClock.h"
#include "Warnings.h"
#include "commands/CommandManager.h"
#include "commands/ScheduleCommands.h"
#include "common.h"
#include "log.h"
#include "settings.h"

Scheduler* scheduler = nullptr;

namespace {

std::string localText(time_t t) {
    return FormatLocalTime(t, "%Y-%m-%d %H:%M:%S");
}

constexpr int RAN_ITEMS_KEPT_SECONDS = 2 * 86400;
constexpr int CLOCK_JUMP_SECONDS = 5;
// A hand-started playlist is stopped before a scheduled one starts; the engine's stop reaches idle at once, so
// more tries than this mean something holds it.
constexpr int STOP_TRIES = 10;

// Linux takes at most 15 characters for a thread name and refuses longer ones.
void nameThisThread() {
    pthread_setname_np(pthread_self(), "qlx-sched-cmd");
}

} // namespace

// Held by shared pointer, so a command thread that outlasts the scheduler can still lower the
// count and signal.
struct Scheduler::CommandThreads {
    std::mutex lock;
    std::condition_variable idle;
    int running = 0;
};

Scheduler::Scheduler() : m_commandThreads(std::make_shared<CommandThreads>()) {
    RegisterCommands();
    m_schedulerDisabled = getSettingInt("DisableScheduler", 0) == 1;
    if (m_schedulerDisabled && getQLXmode() == PLAYER_MODE) {
        WarningHolder::AddWarning("QLX Scheduler is disabled");
        LogWarn(QLXLogger::INSTANCE.Schedule, "Scheduler is disabled!\n");
    }
    // Set before loading. A command whose second is not after this time counts as passed before
    // the load, and ScheduleProc does nothing until the next second.
    m_lastProcTime = WallClock::Now();
    m_lastPlaylistCheckTime = m_lastProcTime;
    LoadScheduleFromFile();
}

Scheduler::~Scheduler() {
    // Gives running commands up to five seconds. Those still running afterwards are not stopped.
    FinishCommands(5000);
    // Commands still registered would point at a scheduler that is gone.
    for (auto& [name, command] : m_commands) {
        // Deletes only what the manager still holds under that name; if another command has taken
        // the name, that one is not the scheduler's to remove.
        if (CommandManager::INSTANCE.getCommand(name) == command) {
            CommandManager::INSTANCE.removeCommand(name);
            delete command;
        }
    }
    std::lock_guard<std::recursive_mutex> lock(m_scheduleLock);
    // Items hold plain pointers to entries, so they go before m_schedule.
    ClearScheduledItems();
    m_ranItems.clear();
    m_schedule.clear();
}

void Scheduler::RegisterCommands() {
    Command* commands[] = {new StartNextItemCommand(this), new ExtendScheduleCommand(this)};
    for (Command* c : commands) {
        m_commands.emplace_back(c->name, c);
        CommandManager::INSTANCE.addCommand(c);
    }
}

// The wait releases the lock, which lets finishing threads lower the count, and ends early when it
// reaches 0.
void Scheduler::FinishCommands(int maxMs) {
    std::unique_lock<std::mutex> lock(m_commandThreads->lock);
    if (!m_commandThreads->idle.wait_for(lock, std::chrono::milliseconds(maxMs),
                                         [this] { return m_commandThreads->running == 0; }))
        LogWarn(QLXLogger::INSTANCE.Schedule, "%d scheduled command(s) still running\n", m_commandThreads->running);
}

void Scheduler::ScheduleProc() {
    time_t now = WallClock::Now();
    // Two times are kept: m_lastProcTime marks the second whose commands are settled,
    // m_lastPlaylistCheckTime the one whose playlists are checked. When the player was busy only
    // the first has moved on, so further calls in that second skip the commands and try the
    // playlists again.
    if (now == m_lastPlaylistCheckTime)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_scheduleLock);
    if (now != m_lastProcTime) {
        time_t previous = m_lastProcTime;
        // A new day needs new windows. A step of more than 5 seconds in either direction, from a
        // clock change or a long pause, also makes the loaded times doubtful.
        if (m_lastLoadDate != GetCurrentDateInt(0) || std::llabs((long long)(now - previous)) > CLOCK_JUMP_SECONDS) {
            m_loadSchedule = true;
            // The map is ordered by start time, so everything before the bound, two days ago, goes
            // in one range.
            m_ranItems.erase(m_ranItems.begin(), m_ranItems.lower_bound(now - RAN_ITEMS_KEPT_SECONDS));
        }
        if (m_loadSchedule)
            LoadScheduleFromFile();
        // Commands need no player: they run in their second even while it is busy.
        CheckScheduledItems(false, false);
        // Moved on only after the check, because SettleCommandItem compares with the time of the
        // previous turn.
        m_lastProcTime = now;
    }
    // A command running under the player's lock may take long: the main loop does not wait for it, and a later
    // turn checks the playlists instead.
    std::unique_lock<std::recursive_timed_mutex> playerLock(Player::INSTANCE.Lock(), std::try_to_lock);
    if (!playerLock.owns_lock())
        return;
    m_lastPlaylistCheckTime = now;
    CheckScheduledItems(false, true);
}

// Only leaves a request; the load happens in ScheduleProc at its next new second.
void Scheduler::ReloadScheduleFile() {
    m_loadSchedule = true;
}

void Scheduler::SetTimeDelta(int seconds, int limitSeconds) {
    std::lock_guard<std::recursive_mutex> lock(m_scheduleLock);
    // Shifts add up while the limit is replaced: two calls with 300 make 600 seconds, valid until
    // the limit of the second call. The reload builds the windows again with the shift.
    m_timeDelta += seconds;
    m_timeDeltaThreshold = WallClock::Now() + limitSeconds;
    m_loadSchedule = true;
}

// Marks the item and keeps one record per occurrence under its start time. An existing record is
// updated, so setting the flag again adds no duplicate. The record is a copy without the entry
// pointer.
void Scheduler::SetItemRan(ScheduledItem* item, bool ran) {
    item->ran = ran;
    auto& records = m_ranItems[item->startTime];
    bool matched = false;
    for (auto& record : records) {
        if (record->SameOccurrence(*item)) {
            record->ran = ran;
            matched = true;
        }
    }
    if (!matched)
        records.push_back(std::make_unique<ScheduledItem>(*item));
}

// With playlists false only commands are settled and the player is not touched; with true the
// caller must hold the player's lock. Items that have run are passed over.
void Scheduler::CheckScheduledItems(bool restarted, bool playlists) {
    if (m_schedulerDisabled)
        return;
    time_t now = WallClock::Now();
    for (auto& [start, items] : m_scheduledItems) {
        // The map is ordered by start, so the first future time ends the walk, and only that group
        // gets a countdown.
        if (start > now) {
            if (playlists)
                Countdown(start, items, now);
            return;
        }
        for (auto& item : items) {
            if (item->ran)
                continue;
            if (!item->IsPlaylist()) {
                SettleCommandItem(item.get(), now);
            } else if (playlists) {
                LogDebug(QLXLogger::INSTANCE.Schedule, "Checking scheduled 'Start Playlist'\n");
                DumpScheduledItem(start, item.get());
                CheckPlaylistItem(item.get(), restarted, now);
            }
        }
    }
}

// Commands run in their own second only, never late.
void Scheduler::SettleCommandItem(ScheduledItem* item, time_t now) {
    // Example: a command for 12:00:05, the last turn at 12:00:04 and this one at 12:00:06: its
    // second was missed, which is worth a warning. If its time is not after the last turn, it was
    // already past when it was loaded, which is normal.
    if (item->startTime == now)
        RunCommand(item);
    else if (item->startTime > m_lastProcTime)
        LogWarn(QLXLogger::INSTANCE.Schedule, "Skipped scheduled command '%s' of %s: no check fell in its second\n",
                item->command.c_str(), localText(item->startTime).c_str());
    else
        LogDebug(QLXLogger::INSTANCE.Schedule,
                 "Not running scheduled command '%s' of %s: its second passed before the load\n", item->command.c_str(),
                 localText(item->startTime).c_str());
    // Marked in all three cases, so a missed command is reported once and not looked at again.
    SetItemRan(item, true);
}

void Scheduler::RunCommand(ScheduledItem* item) {
    LogDebug(QLXLogger::INSTANCE.Schedule, "Running scheduled item:\n");
    DumpScheduledItem(item->startTime, item);
    // Everything the command needs is copied into this value, because a reload may remove the item
    // and its entry while the thread runs.
    Json::Value command;
    command["command"] = item->command;
    command["args"] = item->args;
    command["multisyncCommand"] = item->entry->multisyncCommand;
    command["multisyncHosts"] = item->entry->multisyncHosts;
    std::shared_ptr<CommandThreads> threads = m_commandThreads;
    {
        std::lock_guard<std::mutex> lock(threads->lock);
        // Counted before the thread starts, so FinishCommands cannot find 0 while a command is
        // about to begin.
        threads->running++;
    }
    // Captures the shared counter and the command but not the scheduler, which may be gone before
    // the thread ends.
    std::thread([threads, command]() {
        nameThisThread();
        CommandManager::INSTANCE.run(command);
        std::lock_guard<std::mutex> lock(threads->lock);
        threads->running--;
        threads->idle.notify_all();
    }).detach();
}

// Decides about a playlist whose start time has come. Returning without marking the item leaves it
// for the next check, so a start held up now can still happen later within its window.
void Scheduler::CheckPlaylistItem(ScheduledItem* item, bool restarted, time_t now) {
    Player& player = Player::INSTANCE;
    ScheduleEntry* e = item->entry;
    if (item->endTime <= now) {
        LogWarn(QLXLogger::INSTANCE.Schedule,
                "Skipped scheduled playlist '%s' of %s to %s: its window passed before it could start\n",
                e->playlist.c_str(), localText(item->startTime).c_str(), localText(item->endTime).c_str());
        SetItemRan(item, true);
        return;
    }
    // This very occurrence was stopped by force, so it must not start again; other occurrences of
    // the playlist still may.
    if (player.forceStopped && item->startTime == player.origStartTime && player.forceStoppedPlaylist == e->playlist) {
        SetItemRan(item, true);
        return;
    }
    int status = player.GetStatus();
    if (status == PLAYLIST_PLAYING) {
        // The player already runs this occurrence, for example after a reload, so it is only
        // marked. Either stop time may match, as the current one can differ from the original.
        if (player.GetPlaylistName() == e->playlist && player.WasScheduled() &&
            (player.GetRepeat() != 0) == e->repeat &&
            (item->endTime == player.origStopTime || item->endTime == player.stopTime) &&
            player.GetStopMethod() == e->stopType) {
            SetItemRan(item, true);
            return;
        }
        if (player.WasScheduled()) {
            // A smaller number is the higher priority: an item with 2 replaces a running 5, while
            // an equal one waits.
            if (item->priority >= player.priority)
                return;
            TakeOver();
        } else {
            for (int i = 0; i < STOP_TRIES && player.GetStatus() != PLAYLIST_IDLE; i++)
                player.StopNow(1);
            if (player.GetStatus() != PLAYLIST_IDLE) {
                LogWarn(QLXLogger::INSTANCE.Schedule, "Could not stop playlist '%s' for a scheduled start\n",
                        player.GetPlaylistName().c_str());
                return;
            }
        }
        StartPlaylistItem(item, restarted);
    } else if (status == PLAYLIST_IDLE) {
        StartPlaylistItem(item, restarted);
    }
}

// A higher-priority occurrence replaces the running scheduled playlist, which may come back once it ends.
void Scheduler::TakeOver() {
    Player& player = Player::INSTANCE;
    std::string running = player.GetPlaylistName();
    // The player's original start time is the key under which the interrupted occurrence was
    // stored.
    auto interrupted = m_scheduledItems.find(player.origStartTime);
    if (interrupted != m_scheduledItems.end()) {
        for (auto& other : interrupted->second) {
            if (other->IsPlaylist() && other->entry && other->entry->playlist == running) {
                // Open again, and its index noted, so that CheckIfShouldBePlayingNow resets it
                // even when its entry does not repeat.
                other->ran = false;
                m_forcedNextPlaylist = other->entryIndex;
            }
        }
    }
    // Set when the stop time has been brought forward from the original one.
    int force = player.stopTime < player.origStopTime ? 1 : 0;
    int method = player.GetStopMethod();
    // The methods are those of stopType: 0 graceful, 2 graceful after the loop, others at once.
    if (method == 0)
        player.StopGracefully(force, 0);
    else if (method == 2)
        player.StopGracefully(force, 1);
    else
        player.StopNow(force);
}

void Scheduler::StartPlaylistItem(ScheduledItem* item, bool restarted) {
    ScheduleEntry* e = item->entry;
    LogDebug(QLXLogger::INSTANCE.Schedule, "Starting Scheduled Playlist:\n");
    DumpScheduledItem(item->startTime, item);
    int position = 0;
    // The saved position applies only after a restart and only to the playlist it was saved for;
    // otherwise play begins at 0.
    if (restarted && getSetting("resumePlaylist", "") == e->playlist) {
        // a resume is used once
        position = getSettingInt("resumePosition", 0);
        SetSetting("resumePlaylist", "");
        SetSetting("resumePosition", 0);
    }
    Player::INSTANCE.StartScheduledPlaylist(e->playlist, position, e->repeat ? 1 : 0, item->entryIndex,
                                            item->entryIndex, item->startTime, item->endTime, e->stopType);
    SetItemRan(item, true);
}

void Scheduler::Countdown(time_t start, const std::vector<std::unique_ptr<ScheduledItem>>& items, time_t now) {
    int d = (int)(start - now);
    // Announces at 10 to 1 seconds, at full tens up to a minute, at full minutes up to five, and
    // every five minutes beyond. So 50, 240 and 600 are due, 55 and 400 are not.
    bool due = (d >= 1 && d <= 10) || (d <= 60 && d % 10 == 0) || (d <= 300 && d % 60 == 0) || d % 300 == 0;
    if (!due)
        return;
    LogDebug(QLXLogger::INSTANCE.Schedule, "Scheduled Item%s running in %d second%s:\n", items.size() == 1 ? "" : "s",
             d, d == 1 ? "" : "s");
    for (const auto& item : items) {
        // Presets have three digits, so 30 seconds gives PLAYLIST_START_TMINUS_030; longer waits
        // are only logged.
        if (item->IsPlaylist() && d < 1000) {
            char name[40]; // room for any int, though d stays under 1000
            snprintf(name, sizeof(name), "PLAYLIST_START_TMINUS_%03d", d);
            std::map<std::string, std::string> keywords{{"PLAYLIST_NAME", item->entry->playlist}};
            CommandManager::INSTANCE.TriggerPreset(name, keywords);
        }
        DumpScheduledItem(start, item.get());
    }
}

// Reopens playlists whose window includes the present, then runs the normal check, which picks by
// priority. Without force or the entry's repeat flag, an occurrence that has run stays closed.
void Scheduler::CheckIfShouldBePlayingNow(int ignoreRepeat, int existingIndex) {
    if (m_schedulerDisabled)
        return;
    LogDebug(QLXLogger::INSTANCE.Schedule, "CheckIfShouldBePlayingNow(%d, %d)\n", ignoreRepeat, existingIndex);
    // Player first, then schedule, the same order as in StartNextScheduledItemNow; mixing the
    // order of two waiting locks could deadlock.
    std::lock_guard<std::recursive_timed_mutex> playerLock(Player::INSTANCE.Lock());
    std::lock_guard<std::recursive_mutex> lock(m_scheduleLock);
    time_t now = WallClock::Now();
    int status = Player::INSTANCE.GetStatus();
    std::string playing = Player::INSTANCE.GetPlaylistName();
    for (auto& [start, items] : m_scheduledItems) {
        if (start > now)
            break;
        LogExcess(QLXLogger::INSTANCE.Schedule, "Checking scheduled items:\n");
        for (auto& item : items) {
            if (WillLog(LOG_EXCESS, QLXLogger::INSTANCE.Schedule))
                DumpScheduledItem(start, item.get());
            if (!item->IsPlaylist())
                continue;
            if (item->endTime <= now) {
                LogExcess(QLXLogger::INSTANCE.Schedule, "End time is in the past, skipping item\n");
                continue;
            }
            bool force = ignoreRepeat != 0;
            if (item->entryIndex == m_forcedNextPlaylist) {
                LogExcess(QLXLogger::INSTANCE.Schedule, "This item entry index == m_forcedNextPlaylist\n");
                force = true;
            }
            // The playlist is already on, so reopening it would only start it again later.
            if (status != PLAYLIST_IDLE && playing == item->entry->playlist)
                continue;
            // existingIndex names an entry to leave alone even when force is set.
            if (item->entryIndex != existingIndex && (force || item->entry->repeat)) {
                item->ran = false;
                LogExcess(QLXLogger::INSTANCE.Schedule, "Item run status reset\n");
            }
        }
    }
    LogExcess(QLXLogger::INSTANCE.Schedule, "Done checking list, proceeding to call CheckScheduledItems()\n");
    CheckScheduledItems(getSettingInt("restarted", 0) == 1, true);
}

// Answers the earliest started playlist whose window is still open, whether or not it has run.
// Priority plays no part. An empty text means none.
std::string Scheduler::GetPlaylistThatShouldBePlaying(int& repeat) {
    if (m_schedulerDisabled)
        return "";
    std::lock_guard<std::recursive_mutex> lock(m_scheduleLock);
    time_t now = WallClock::Now();
    for (auto& [start, items] : m_scheduledItems) {
        if (start > now)
            break;
        for (auto& item : items) {
            if (item->IsPlaylist() && now < item->endTime) {
                repeat = item->entry->repeat ? 1 : 0;
                return item->entry->playlist;
            }
        }
    }
    repeat = 0;
    return "";
}

// The item stays owned by m_scheduledItems and a reload may delete it, so a caller that uses the
// pointer should hold m_scheduleLock throughout.
ScheduledItem* Scheduler::GetNextScheduledPlaylist() {
    std::lock_guard<std::recursive_mutex> lock(m_scheduleLock);
    for (auto& [start, items] : m_scheduledItems) {
        for (auto& item : items) {
            if (!item->ran && item->IsPlaylist())
                return item.get();
        }
    }
    return nullptr;
}

bool Scheduler::StartNextScheduledItemNow() {
    Player& player = Player::INSTANCE;
    std::lock_guard<std::recursive_timed_mutex> playerLock(player.Lock());
    std::lock_guard<std::recursive_mutex> lock(m_scheduleLock);
    ScheduledItem* item = m_schedulerDisabled ? nullptr : GetNextScheduledPlaylist();
    if (!item)
        return false;
    if (player.GetStatus() != PLAYLIST_IDLE) {
        LogDebug(QLXLogger::INSTANCE.Schedule, "Force-Stopping running playlist\n");
        player.StopNow(1);
    }
    LogDebug(QLXLogger::INSTANCE.Schedule, "Force-Starting next scheduled playlist now:\n");
    DumpScheduledItem(item->startTime, item);
    ScheduleEntry* e = item->entry;
    // The start is now, but the end stays that of the window, so the playlist runs longer than
    // planned. The item is not marked here: if it still plays at its proper time,
    // CheckPlaylistItem recognises it and marks it then.
    player.StartScheduledPlaylist(e->playlist, 0, e->repeat ? 1 : 0, item->entryIndex, item->entryIndex,
                                  WallClock::Now(), item->endTime, e->stopType);
    return true;
}
