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
#include "jsonutils.h"
#include "log.h"
#include "settings.h"

Scheduler* scheduler = nullptr;

namespace {

QLXLoggerInstance& scheduleLog() {
    return QLXLogger::INSTANCE.Schedule;
}

std::string localText(time_t t) {
    return FormatLocalTime(t, "%Y-%m-%d %H:%M:%S");
}

const char* const START_PLAYLIST = "Start Playlist";
constexpr int RAN_ITEMS_KEPT_SECONDS = 2 * 86400;
constexpr int CLOCK_JUMP_SECONDS = 5;
// A hand-started playlist is stopped before a scheduled one starts; the engine's stop reaches idle at once, so
// more tries than this mean something holds it.
constexpr int STOP_TRIES = 10;
// Odd and even days are counted from this date.
constexpr int PARITY_YEAR = 2013, PARITY_MONTH = 7, PARITY_DAY = 15;

struct tm localTime(time_t t) {
    struct tm tm;
    localtime_r(&t, &tm);
    return tm;
}

// The weekday set of a day code, in bits 8 (Saturday) to 14 (Sunday); 0 for the odd/even codes and unknown ones.
int weekdaySet(int code) {
    static const int sets[] = {0x7F00, 0x3E00, 0x4100, 0x2A00, 0x1400, 0x7C00, 0x0300};
    if (code >= 0 && code <= 6)
        return 0x4000 >> code;
    if (code >= 7 && code <= 13)
        return sets[code - 7];
    if (code > 0 && (code & 0x10000))
        return code & 0x7F00;
    return 0;
}

bool dayCodeIsOddEven(int code) {
    return code == 14 || code == 15;
}

const char* stopTypeText(int type) {
    return type == 1 ? "Hard" : (type == 2 ? "Graceful Loop" : "Graceful");
}

std::string argsText(const Json::Value& args) {
    std::string text;
    if (!args.isArray())
        return text;
    for (const auto& a : args)
        text += "\"" + (a.isString() ? a.asString() : SaveJsonToString(a, "")) + "\" ";
    return text;
}

void nameThisThread() {
    pthread_setname_np(pthread_self(), "qlx-sched-cmd");
}

} // namespace

struct Scheduler::CommandThreads {
    std::mutex lock;
    std::condition_variable idle;
    int running = 0;
};

ScheduledItem::ScheduledItem(const ScheduledItem& other)
    : priority(other.priority), entry(nullptr), entryIndex(other.entryIndex), ran(other.ran),
      startTime(other.startTime), endTime(other.endTime), command(other.command), args(other.args) {}

bool ScheduledItem::SameOccurrence(const ScheduledItem& other) const {
    if (command != other.command || startTime != other.startTime || endTime != other.endTime)
        return false;
    unsigned n = args.isArray() ? args.size() : 0;
    unsigned m = other.args.isArray() ? other.args.size() : 0;
    return n == m && (n == 0 || args[0] == other.args[0]);
}

Scheduler::Scheduler() : m_commandThreads(std::make_shared<CommandThreads>()) {
    RegisterCommands();
    m_schedulerDisabled = getSettingInt("DisableScheduler", 0) == 1;
    if (m_schedulerDisabled && getQLXmode() == PLAYER_MODE) {
        WarningHolder::AddWarning("QLX Scheduler is disabled");
        LogWarn(scheduleLog(), "Scheduler is disabled!\n");
    }
    m_lastProcTime = WallClock::Now();
    m_lastPlaylistCheckTime = m_lastProcTime;
    LoadScheduleFromFile();
}

Scheduler::~Scheduler() {
    FinishCommands(5000);
    // Commands still registered would point at a scheduler that is gone.
    for (auto& [name, command] : m_commands) {
        if (CommandManager::INSTANCE.getCommand(name) == command) {
            CommandManager::INSTANCE.removeCommand(name);
            delete command;
        }
    }
    std::lock_guard<std::recursive_mutex> lock(m_scheduleLock);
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

void Scheduler::FinishCommands(int maxMs) {
    std::unique_lock<std::mutex> lock(m_commandThreads->lock);
    if (!m_commandThreads->idle.wait_for(lock, std::chrono::milliseconds(maxMs),
                                         [this] { return m_commandThreads->running == 0; }))
        LogWarn(scheduleLog(), "%d scheduled command(s) still running\n", m_commandThreads->running);
}

void Scheduler::ScheduleProc() {
    time_t now = WallClock::Now();
    if (now == m_lastPlaylistCheckTime)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_scheduleLock);
    if (now != m_lastProcTime) {
        time_t previous = m_lastProcTime;
        if (m_lastLoadDate != GetCurrentDateInt(0) || std::llabs((long long)(now - previous)) > CLOCK_JUMP_SECONDS) {
            m_loadSchedule = true;
            m_ranItems.erase(m_ranItems.begin(), m_ranItems.lower_bound(now - RAN_ITEMS_KEPT_SECONDS));
        }
        if (m_loadSchedule)
            LoadScheduleFromFile();
        // Commands need no player: they run in their second even while it is busy.
        CheckScheduledItems(false, false);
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

void Scheduler::ReloadScheduleFile() {
    m_loadSchedule = true;
}

void Scheduler::SetTimeDelta(int seconds, int limitSeconds) {
    std::lock_guard<std::recursive_mutex> lock(m_scheduleLock);
    m_timeDelta += seconds;
    m_timeDeltaThreshold = WallClock::Now() + limitSeconds;
    m_loadSchedule = true;
}

// Whether an enabled entry's playlist or sequence file exists; the missing-file warning follows the answer.
bool Scheduler::ScheduledFileExists(const ScheduleEntry& entry) {
    std::string kind = entry.sequence ? "Sequence" : "Playlist";
    std::string warning = "Scheduled " + kind + " '" + entry.playlist + "' does not exist";
    std::string file = entry.sequence ? getQLXMediaDir("/sequences/" + entry.playlist)
                                      : getQLXMediaDir("/playlists/" + entry.playlist + ".json");
    if (entry.enabled && !entry.playlist.empty() && !FileExists(file)) {
        LogErr(scheduleLog(), "ERROR: Scheduled %s '%s' does not exist\n", kind.c_str(), entry.playlist.c_str());
        WarningHolder::AddWarning(warning);
        return false;
    }
    WarningHolder::RemoveWarning(warning);
    return true;
}

// Reads every entry of the file; true when one of them had default dates added.
bool Scheduler::LoadEntries(Json::Value& root) {
    bool addedDates = false;
    for (Json::Value& element : root) {
        Json::Value before = element;
        ScheduleEntry entry;
        bool loaded = entry.LoadFromJson(element);
        addedDates |= element != before;
        if (loaded && ScheduledFileExists(entry))
            m_schedule.push_back(entry);
    }
    return addedDates;
}

void Scheduler::LoadScheduleFromFile() {
    std::string path = getQLXMediaDir("/config/schedule.json");
    LogDebug(scheduleLog(), "Loading Schedule from %s\n", path.c_str());
    m_loadSchedule = false;
    m_lastLoadDate = GetCurrentDateInt(0);

    std::lock_guard<std::recursive_mutex> lock(m_scheduleLock);
    m_schedule.clear();
    ClearScheduledItems();
    Json::Value root;
    if (FileExists(path) && LoadJsonFromFile(path, root) && root.isArray()) {
        // Entries without dates get the defaults written into the file, so that users see what applies.
        if (LoadEntries(root))
            SaveJsonToFile(root, path);
    } else if (FileExists(path)) {
        LogErr(scheduleLog(), "Schedule file %s is not a list of entries\n", path.c_str());
    }
    for (size_t i = 0; i < m_schedule.size(); i++)
        AddScheduledItems(&m_schedule[i], (int)i);
    SchedulePrint();
    if (WillLog(LOG_EXCESS, scheduleLog()))
        DumpScheduledItems();
}

void Scheduler::ClearScheduledItems() {
    m_scheduledItems.clear();
}

void Scheduler::PushWeekdays(ScheduleEntry* entry, int wday, int window, int& delta, time_t threshold) {
    int set = weekdaySet(entry->dayIndex);
    // last Saturday, for an occurrence that runs past midnight into today
    if (wday == 0 && (set & 0x100))
        entry->pushStartEndTimes(-1, delta, threshold);
    if (window < 0)
        return;
    for (int w = 0; w <= window; w += 7) {
        for (int d = 0; d < 7; d++) {
            if (set & (0x4000 >> d))
                entry->pushStartEndTimes(w + d, delta, threshold);
        }
    }
}

void Scheduler::PushOddEvenDays(ScheduleEntry* entry, int wday, int window, int& delta, time_t threshold) {
    struct tm today = localTime(WallClock::Now());
    int64_t days = DaysSinceEpoch(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday) -
                   DaysSinceEpoch(PARITY_YEAR, PARITY_MONTH, PARITY_DAY);
    int parity = (int)(((days % 2) + 2) % 2);
    bool todayMatches = (entry->dayIndex == 14) == (parity == 1);
    int k = wday;
    if (!todayMatches) {
        entry->pushStartEndTimes(wday - 1, delta, threshold);
        k = wday + 1;
    }
    for (; k <= window; k += 2)
        entry->pushStartEndTimes(k, delta, threshold);
}

void Scheduler::AddScheduledItems(ScheduleEntry* entry, int entryIndex) {
    if (!entry->enabled)
        return;
    if (!entry->playlist.empty() && !ScheduledFileExists(*entry)) {
        entry->enabled = false;
        return;
    }
    int window = getSettingInt("ScheduleDistance", 0);
    int wday = localTime(WallClock::Now()).tm_wday;
    if (dayCodeIsOddEven(entry->dayIndex))
        PushOddEvenDays(entry, wday, window, m_timeDelta, m_timeDeltaThreshold);
    else
        PushWeekdays(entry, wday, window, m_timeDelta, m_timeDeltaThreshold);

    for (const auto& [start, end] : entry->startEndTimes) {
        if (!DateInRange(start, entry->startDate, entry->endDate))
            continue;
        auto item = std::make_unique<ScheduledItem>();
        item->priority = entryIndex;
        item->entryIndex = entryIndex;
        item->entry = entry;
        item->startTime = start;
        if (entry->playlist.empty()) {
            item->endTime = start;
            item->command = entry->command;
            item->args = entry->args;
        } else {
            item->endTime = end;
            item->command = START_PLAYLIST;
            item->args.append(entry->playlist);
            item->args.append(entry->repeat ? "true" : "false");
            item->args.append("false");
            auto ran = m_ranItems.find(start);
            if (ran != m_ranItems.end()) {
                for (const auto& record : ran->second) {
                    if (record->SameOccurrence(*item)) {
                        LogDebug(scheduleLog(), "Marking playlist item as already ran:\n");
                        DumpScheduledItem(start, item.get());
                        item->ran = true;
                        break;
                    }
                }
            }
        }
        m_scheduledItems[start].push_back(std::move(item));
    }
}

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

void Scheduler::CheckScheduledItems(bool restarted, bool playlists) {
    if (m_schedulerDisabled)
        return;
    time_t now = WallClock::Now();
    for (auto& [start, items] : m_scheduledItems) {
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
                LogDebug(scheduleLog(), "Checking scheduled 'Start Playlist'\n");
                DumpScheduledItem(start, item.get());
                CheckPlaylistItem(item.get(), restarted, now);
            }
        }
    }
}

// Commands run in their own second only, never late.
void Scheduler::SettleCommandItem(ScheduledItem* item, time_t now) {
    if (item->startTime == now)
        RunCommand(item);
    else if (item->startTime > m_lastProcTime)
        LogWarn(scheduleLog(), "Skipped scheduled command '%s' of %s: no check fell in its second\n",
                item->command.c_str(), localText(item->startTime).c_str());
    else
        LogDebug(scheduleLog(), "Not running scheduled command '%s' of %s: its second passed before the load\n",
                 item->command.c_str(), localText(item->startTime).c_str());
    SetItemRan(item, true);
}

void Scheduler::RunCommand(ScheduledItem* item) {
    LogDebug(scheduleLog(), "Running scheduled item:\n");
    DumpScheduledItem(item->startTime, item);
    Json::Value command;
    command["command"] = item->command;
    command["args"] = item->args;
    command["multisyncCommand"] = item->entry->multisyncCommand;
    command["multisyncHosts"] = item->entry->multisyncHosts;
    std::shared_ptr<CommandThreads> threads = m_commandThreads;
    {
        std::lock_guard<std::mutex> lock(threads->lock);
        threads->running++;
    }
    std::thread([threads, command]() {
        nameThisThread();
        CommandManager::INSTANCE.run(command);
        std::lock_guard<std::mutex> lock(threads->lock);
        threads->running--;
        threads->idle.notify_all();
    }).detach();
}

void Scheduler::CheckPlaylistItem(ScheduledItem* item, bool restarted, time_t now) {
    Player& player = Player::INSTANCE;
    ScheduleEntry* e = item->entry;
    if (item->endTime <= now) {
        LogWarn(scheduleLog(), "Skipped scheduled playlist '%s' of %s to %s: its window passed before it could start\n",
                e->playlist.c_str(), localText(item->startTime).c_str(), localText(item->endTime).c_str());
        SetItemRan(item, true);
        return;
    }
    if (player.forceStopped && item->startTime == player.origStartTime && player.forceStoppedPlaylist == e->playlist) {
        SetItemRan(item, true);
        return;
    }
    int status = player.GetStatus();
    if (status == PLAYLIST_PLAYING) {
        if (player.GetPlaylistName() == e->playlist && player.WasScheduled() &&
            (player.GetRepeat() != 0) == e->repeat &&
            (item->endTime == player.origStopTime || item->endTime == player.stopTime) &&
            player.GetStopMethod() == e->stopType) {
            SetItemRan(item, true);
            return;
        }
        if (player.WasScheduled()) {
            if (item->priority >= player.priority)
                return;
            TakeOver();
        } else {
            for (int i = 0; i < STOP_TRIES && player.GetStatus() != PLAYLIST_IDLE; i++)
                player.StopNow(1);
            if (player.GetStatus() != PLAYLIST_IDLE) {
                LogWarn(scheduleLog(), "Could not stop playlist '%s' for a scheduled start\n",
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
    auto interrupted = m_scheduledItems.find(player.origStartTime);
    if (interrupted != m_scheduledItems.end()) {
        for (auto& other : interrupted->second) {
            if (other->IsPlaylist() && other->entry && other->entry->playlist == running) {
                other->ran = false;
                m_forcedNextPlaylist = other->entryIndex;
            }
        }
    }
    int force = player.stopTime < player.origStopTime ? 1 : 0;
    int method = player.GetStopMethod();
    if (method == 0)
        player.StopGracefully(force, 0);
    else if (method == 2)
        player.StopGracefully(force, 1);
    else
        player.StopNow(force);
}

void Scheduler::StartPlaylistItem(ScheduledItem* item, bool restarted) {
    ScheduleEntry* e = item->entry;
    LogDebug(scheduleLog(), "Starting Scheduled Playlist:\n");
    DumpScheduledItem(item->startTime, item);
    int position = 0;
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
    bool due = (d >= 1 && d <= 10) || (d <= 60 && d % 10 == 0) || (d <= 300 && d % 60 == 0) || d % 300 == 0;
    if (!due)
        return;
    LogDebug(scheduleLog(), "Scheduled Item%s running in %d second%s:\n", items.size() == 1 ? "" : "s", d,
             d == 1 ? "" : "s");
    for (const auto& item : items) {
        if (item->IsPlaylist() && d < 1000) {
            char name[40]; // room for any int, though d stays under 1000
            snprintf(name, sizeof(name), "PLAYLIST_START_TMINUS_%03d", d);
            std::map<std::string, std::string> keywords{{"PLAYLIST_NAME", item->entry->playlist}};
            CommandManager::INSTANCE.TriggerPreset(name, keywords);
        }
        DumpScheduledItem(start, item.get());
    }
}

void Scheduler::CheckIfShouldBePlayingNow(int ignoreRepeat, int existingIndex) {
    if (m_schedulerDisabled)
        return;
    LogDebug(scheduleLog(), "CheckIfShouldBePlayingNow(%d, %d)\n", ignoreRepeat, existingIndex);
    std::lock_guard<std::recursive_timed_mutex> playerLock(Player::INSTANCE.Lock());
    std::lock_guard<std::recursive_mutex> lock(m_scheduleLock);
    time_t now = WallClock::Now();
    int status = Player::INSTANCE.GetStatus();
    std::string playing = Player::INSTANCE.GetPlaylistName();
    for (auto& [start, items] : m_scheduledItems) {
        if (start > now)
            break;
        LogExcess(scheduleLog(), "Checking scheduled items:\n");
        for (auto& item : items) {
            if (WillLog(LOG_EXCESS, scheduleLog()))
                DumpScheduledItem(start, item.get());
            if (!item->IsPlaylist())
                continue;
            if (item->endTime <= now) {
                LogExcess(scheduleLog(), "End time is in the past, skipping item\n");
                continue;
            }
            bool force = ignoreRepeat != 0;
            if (item->entryIndex == m_forcedNextPlaylist) {
                LogExcess(scheduleLog(), "This item entry index == m_forcedNextPlaylist\n");
                force = true;
            }
            if (status != PLAYLIST_IDLE && playing == item->entry->playlist)
                continue;
            if (item->entryIndex != existingIndex && (force || item->entry->repeat)) {
                item->ran = false;
                LogExcess(scheduleLog(), "Item run status reset\n");
            }
        }
    }
    LogExcess(scheduleLog(), "Done checking list, proceeding to call CheckScheduledItems()\n");
    CheckScheduledItems(getSettingInt("restarted", 0) == 1, true);
}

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

std::string Scheduler::GetDayTextFromDayIndex(int code) {
    static const char* const texts[] = {"Sunday",    "Monday",   "Tuesday",  "Wednesday", "Thursday",    "Friday",
                                        "Saturday",  "Everyday", "Weekdays", "Weekends",  "Mon/Wed/Fri", "Tues-Thurs",
                                        "Sun-Thurs", "Fri/Sat",  "Odd Days", "Even Days"};
    if (code >= 0 && code <= 15)
        return texts[code];
    if (code > 0 && (code & 0x10000)) {
        static const char letters[] = "SMTWTFS";
        std::string text = "Mask: ";
        for (int d = 0; d < 7; d++)
            text += (code & (0x4000 >> d)) ? letters[d] : '-';
        return text;
    }
    return "Error";
}

std::string Scheduler::DateTimeFormat() {
    return DateTimeFormat(getSetting("DateFormat", ""), getSetting("TimeFormat", ""));
}

std::string Scheduler::DateTimeFormat(const std::string& dateFormat, const std::string& timeFormat) {
    return dateFormat + " @ " + timeFormat;
}

Scheduler::NextPlaylist Scheduler::GetNextPlaylist() {
    NextPlaylist next;
    std::lock_guard<std::recursive_mutex> lock(m_scheduleLock);
    next.enabled = !m_schedulerDisabled;
    ScheduledItem* item = next.enabled ? GetNextScheduledPlaylist() : nullptr;
    if (item) {
        next.found = true;
        next.playlist = item->entry->playlist;
        next.startTime = item->startTime;
        next.dayIndex = item->entry->dayIndex;
    }
    return next;
}

std::string Scheduler::GetNextPlaylistName() {
    return NextPlaylistName(GetNextPlaylist());
}

std::string Scheduler::GetNextPlaylistStartStr() {
    return NextPlaylistStartStr(GetNextPlaylist(), DateTimeFormat());
}

std::string Scheduler::NextPlaylistName(const NextPlaylist& next) {
    if (!next.enabled)
        return "Scheduler is disabled.";
    return next.found ? next.playlist : "No playlist scheduled.";
}

std::string Scheduler::NextPlaylistStartStr(const NextPlaylist& next, const std::string& format) {
    if (!next.found)
        return "";
    return FormatLocalTime(next.startTime, format) + " - (" + GetDayTextFromDayIndex(next.dayIndex) + ")";
}

namespace {

void putTime(Json::Value& object, const std::string& key, time_t t, const std::string& format) {
    object[key] = Json::UInt64(t);
    object[key + "Str"] = FormatLocalTime(t, format);
}

} // namespace

Json::Value Scheduler::GetInfo() {
    std::string format = DateTimeFormat();
    return Info(GetNextPlaylist(), *Player::INSTANCE.GetSnapshot(), WallClock::Now(), format);
}

Json::Value Scheduler::Info(const NextPlaylist& next, const PlayerSnapshot& player, time_t now,
                            const std::string& format) {
    Json::Value result;
    Json::Value nextPlaylist;
    nextPlaylist["playlistName"] = NextPlaylistName(next);
    nextPlaylist["scheduledStartTime"] = Json::UInt64(next.found ? next.startTime : 0);
    nextPlaylist["scheduledStartTimeStr"] = NextPlaylistStartStr(next, format);
    result["enabled"] = next.enabled ? 1 : 0;
    result["nextPlaylist"] = nextPlaylist;
    if (player.status < PLAYLIST_PLAYING || player.status > PLAYLIST_STOPPING_GRACEFULLY_AFTER_LOOP) {
        result["status"] = "idle";
        return result;
    }
    Json::Value current;
    if (player.scheduled) {
        putTime(current, "currentTime", now, format);
        putTime(current, "scheduledStartTime", player.origStartTime, format);
        putTime(current, "actualStartTime", player.startTime, format);
        putTime(current, "scheduledEndTime", player.origStopTime, format);
        putTime(current, "actualEndTime", player.stopTime, format);
        current["secondsRemaining"] = (int)(player.stopTime - now);
        current["stopType"] = player.stopMethod;
        current["stopTypeStr"] = stopTypeText(player.stopMethod);
        result["status"] = "playing";
    } else {
        result["status"] = "manual";
    }
    current["playlistName"] = player.name;
    result["currentPlaylist"] = current;
    return result;
}

Json::Value Scheduler::GetSchedule() {
    std::string format = DateTimeFormat();
    Json::Value result;
    result["items"] = Json::Value(Json::arrayValue);
    std::shared_ptr<const PlayerSnapshot> player = Player::INSTANCE.GetSnapshot();
    if (player->status != PLAYLIST_IDLE && player->scheduled) {
        Json::Value running;
        running["priority"] = player->priority;
        // a scheduled start's priority is its entry's index
        running["id"] = player->priority;
        putTime(running, "startTime", player->origStartTime, format);
        putTime(running, "endTime", player->stopTime, format);
        running["command"] = START_PLAYLIST;
        running["args"].append(player->name);
        result["items"].append(running);
    }
    std::lock_guard<std::recursive_mutex> lock(m_scheduleLock);
    result["enabled"] = m_schedulerDisabled ? 0 : 1;
    result["entries"] = Json::Value(Json::arrayValue);
    for (size_t i = 0; i < m_schedule.size(); i++) {
        Json::Value e = m_schedule[i].GetJson();
        e["id"] = (int)i;
        e["type"] = m_schedule[i].playlist.empty() ? "command" : "playlist";
        e["dayStr"] = GetDayTextFromDayIndex(m_schedule[i].dayIndex);
        result["entries"].append(e);
    }
    for (auto& [start, items] : m_scheduledItems) {
        for (auto& item : items) {
            if (item->ran)
                continue;
            Json::Value i;
            i["priority"] = item->priority;
            i["id"] = item->entryIndex;
            putTime(i, "startTime", item->startTime, format);
            putTime(i, "endTime", item->endTime, format);
            i["command"] = item->command;
            i["args"] = item->args;
            i["multisyncCommand"] = item->entry->multisyncCommand;
            i["multisyncHosts"] = item->entry->multisyncHosts;
            result["items"].append(i);
        }
    }
    return result;
}

void Scheduler::SchedulePrint() {
    std::lock_guard<std::recursive_mutex> lock(m_scheduleLock);
    if (m_schedulerDisabled)
        LogInfo(scheduleLog(), "WARNING: Scheduler is currently disabled\n");
    LogInfo(scheduleLog(), "Current Schedule: (Status: '+' = Enabled, '-' = Disabled, '!' = Outside Date Range, '*' = "
                           "Repeat, Stop (G)raceful/(L)oop/(H)ard\n");
    LogInfo(scheduleLog(), "Stat Start & End Dates       Days          Start & End Times   Playlist/Command\n");
    LogInfo(scheduleLog(), "---- ----------------------- ------------- ------------------- "
                           "---------------------------------------------\n");
    int today = GetCurrentDateInt(0);
    for (ScheduleEntry& e : m_schedule) {
        bool isPlaylist = !e.playlist.empty();
        LogInfo(scheduleLog(), "%c%c%c%c %04d-%02d-%02d - %04d-%02d-%02d %-13.13s %-8.8s %c %-8.8s %s\n",
                e.enabled ? '+' : '-', DateInRange(today, e.startDate, e.endDate) ? ' ' : '!', e.repeat ? '*' : ' ',
                e.stopType == 1 ? 'H' : (e.stopType == 2 ? 'L' : 'G'), e.startDate / 10000, e.startDate / 100 % 100,
                e.startDate % 100, e.endDate / 10000, e.endDate / 100 % 100, e.endDate % 100,
                GetDayTextFromDayIndex(e.dayIndex).c_str(), e.startTimeStr.c_str(), isPlaylist ? '-' : ' ',
                isPlaylist ? e.endTimeStr.c_str() : "", isPlaylist ? e.playlist.c_str() : e.command.c_str());
    }
    LogDebug(scheduleLog(), "//////////////////////////////////////////////////\n");
}

void Scheduler::DumpScheduledItem(time_t start, ScheduledItem* item) {
    if (!WillLog(LOG_DEBUG, scheduleLog()))
        return;
    char text[64];
    std::string when = ctime_r(&start, text) ? text : "";
    if (!when.empty() && when.back() == '\n')
        when.pop_back();
    LogDebug(scheduleLog(), "%s: %2d '%s' - '%s'\n", when.c_str(), item->priority, item->command.c_str(),
             argsText(item->args).c_str());
}

void Scheduler::DumpScheduledItems() {
    std::lock_guard<std::recursive_mutex> lock(m_scheduleLock);
    LogDebug(scheduleLog(), "DumpScheduledItems()\n");
    for (auto& [start, items] : m_scheduledItems)
        for (auto& item : items)
            DumpScheduledItem(start, item.get());
}

bool Scheduler::StartNextScheduledItemNow() {
    Player& player = Player::INSTANCE;
    std::lock_guard<std::recursive_timed_mutex> playerLock(player.Lock());
    std::lock_guard<std::recursive_mutex> lock(m_scheduleLock);
    ScheduledItem* item = m_schedulerDisabled ? nullptr : GetNextScheduledPlaylist();
    if (!item)
        return false;
    if (player.GetStatus() != PLAYLIST_IDLE) {
        LogDebug(scheduleLog(), "Force-Stopping running playlist\n");
        player.StopNow(1);
    }
    LogDebug(scheduleLog(), "Force-Starting next scheduled playlist now:\n");
    DumpScheduledItem(item->startTime, item);
    ScheduleEntry* e = item->entry;
    player.StartScheduledPlaylist(e->playlist, 0, e->repeat ? 1 : 0, item->entryIndex, item->entryIndex,
                                  WallClock::Now(), item->endTime, e->stopType);
    return true;
}
