// The read-only side of the scheduler: the status record and schedule listing of the HTTP API, the texts of the
// next playlist, and the schedule table and occurrence dumps in the log.
#include "Scheduler.h"

#include "Player.h"
#include "WallClock.h"
#include "common.h"
#include "jsonutils.h"
#include "log.h"
#include "settings.h"

namespace {

// Any value other than 1 or 2 reads as graceful, the same fallback SchedulePrint uses for its 'G'
// letter.
const char* stopTypeText(int type) {
    return type == 1 ? "Hard" : (type == 2 ? "Graceful Loop" : "Graceful");
}

// Puts each argument in quotes followed by a space, for the log only: quotes inside a string are
// not escaped, so the result is not meant to be parsed. Anything but an array gives an empty text.
std::string argsText(const Json::Value& args) {
    std::string text;
    if (!args.isArray())
        return text;
    for (const auto& a : args)
        text += "\"" + (a.isString() ? a.asString() : SaveJsonToString(a, "")) + "\" ";
    return text;
}

// Writes a pair of fields, the raw seconds and a formatted text: the key startTime also produces
// startTimeStr.
void putTime(Json::Value& object, const std::string& key, time_t t, const std::string& format) {
    object[key] = Json::UInt64(t);
    object[key + "Str"] = FormatLocalTime(t, format);
}

} // namespace

std::string Scheduler::GetDayTextFromDayIndex(int code) {
    static const char* const texts[] = {"Sunday",    "Monday",   "Tuesday",  "Wednesday", "Thursday",    "Friday",
                                        "Saturday",  "Everyday", "Weekdays", "Weekends",  "Mon/Wed/Fri", "Tues-Thurs",
                                        "Sun-Thurs", "Fri/Sat",  "Odd Days", "Even Days"};
    if (code >= 0 && code <= 15)
        return texts[code];
    // A dash holds the place of each day that is off, since S and T each stand for two days.
    // 0x12A00 gives "Mask: -M-W-F-".
    if (code > 0 && (code & 0x10000)) {
        static const char letters[] = "SMTWTFS";
        std::string text = "Mask: ";
        for (int d = 0; d < 7; d++)
            text += (code & (0x4000 >> d)) ? letters[d] : '-';
        return text;
    }
    // Negative and unknown codes end here; weekdaySet returns 0 for the same codes, so such an
    // entry gets no occurrences.
    return "Error";
}

std::string Scheduler::DateTimeFormat() {
    return DateTimeFormat(getSetting("DateFormat", ""), getSetting("TimeFormat", ""));
}

std::string Scheduler::DateTimeFormat(const std::string& dateFormat, const std::string& timeFormat) {
    // With "%Y-%m-%d" and "%H:%M" the result is "%Y-%m-%d @ %H:%M".
    return dateFormat + " @ " + timeFormat;
}

Scheduler::NextPlaylist Scheduler::GetNextPlaylist() {
    NextPlaylist next;
    // The values are copied out while the lock is held, because a reload frees the item and its
    // entry. Callers can keep the returned record without holding any lock.
    std::lock_guard<std::recursive_mutex> lock(m_scheduleLock);
    next.enabled = !m_schedulerDisabled;
    // A disabled scheduler is not searched, so found stays false and the start time stays 0.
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

// This and GetNextPlaylistName each look up the next playlist anew, so two calls in a row may
// describe different ones. Where name and time must agree, take one NextPlaylist and pass it to
// both static functions, as Info does.
std::string Scheduler::GetNextPlaylistStartStr() {
    return NextPlaylistStartStr(GetNextPlaylist(), DateTimeFormat());
}

std::string Scheduler::NextPlaylistName(const NextPlaylist& next) {
    // Tested before found, because a disabled scheduler also has found false and would otherwise
    // read as having nothing scheduled.
    if (!next.enabled)
        return "Scheduler is disabled.";
    return next.found ? next.playlist : "No playlist scheduled.";
}

std::string Scheduler::NextPlaylistStartStr(const NextPlaylist& next, const std::string& format) {
    if (!next.found)
        return "";
    return FormatLocalTime(next.startTime, format) + " - (" + GetDayTextFromDayIndex(next.dayIndex) + ")";
}

Json::Value Scheduler::GetInfo() {
    std::string format = DateTimeFormat();
    // The snapshot pointer is a temporary that lives until the whole call returns, so the
    // reference Info receives stays valid even if the player publishes a newer snapshot meanwhile.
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
    // Relies on the numeric order of the status values: a status outside this range is reported as
    // idle, without a currentPlaylist field. GetSchedule uses a different test and compares with
    // PLAYLIST_IDLE only.
    if (player.status < PLAYLIST_PLAYING || player.status > PLAYLIST_STOPPING_GRACEFULLY_AFTER_LOOP) {
        result["status"] = "idle";
        return result;
    }
    Json::Value current;
    // The times and stop type are filled in only for a scheduled start; a manual one reports just
    // its name.
    if (player.scheduled) {
        putTime(current, "currentTime", now, format);
        putTime(current, "scheduledStartTime", player.origStartTime, format);
        putTime(current, "actualStartTime", player.startTime, format);
        putTime(current, "scheduledEndTime", player.origStopTime, format);
        putTime(current, "actualEndTime", player.stopTime, format);
        // Counts to the actual stop time, not the originally scheduled one. With now at 1000 and a
        // stop at 1090 it is 90, and it turns negative once the stop time has passed.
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
    // Set to an array explicitly so that an empty schedule yields an empty list rather than null;
    // entries gets the same treatment below.
    result["items"] = Json::Value(Json::arrayValue);
    std::shared_ptr<const PlayerSnapshot> player = Player::INSTANCE.GetSnapshot();
    // The running playlist comes from the player and is placed first, ahead of the pending
    // occurrences. Its start is the scheduled one, while its end is the actual stop time.
    if (player->status != PLAYLIST_IDLE && player->scheduled) {
        Json::Value running;
        running["priority"] = player->priority;
        // a scheduled start's priority is its entry's index
        running["id"] = player->priority;
        putTime(running, "startTime", player->origStartTime, format);
        putTime(running, "endTime", player->stopTime, format);
        running["command"] = ScheduledItem::START_PLAYLIST;
        running["args"].append(player->name);
        result["items"].append(running);
    }
    std::lock_guard<std::recursive_mutex> lock(m_scheduleLock);
    result["enabled"] = m_schedulerDisabled ? 0 : 1;
    result["entries"] = Json::Value(Json::arrayValue);
    for (size_t i = 0; i < m_schedule.size(); i++) {
        Json::Value e = m_schedule[i].GetJson();
        // This is the position in m_schedule, the same number the items carry as id, so a reader
        // can match an occurrence to its entry. Entries dropped at load are not counted, so it can
        // differ from the position in the file.
        e["id"] = (int)i;
        e["type"] = m_schedule[i].playlist.empty() ? "command" : "playlist";
        e["dayStr"] = GetDayTextFromDayIndex(m_schedule[i].dayIndex);
        result["entries"].append(e);
    }
    for (auto& [start, items] : m_scheduledItems) {
        for (auto& item : items) {
            // Only occurrences still to be run are listed here.
            if (item->ran)
                continue;
            Json::Value i;
            i["priority"] = item->priority;
            i["id"] = item->entryIndex;
            putTime(i, "startTime", item->startTime, format);
            putTime(i, "endTime", item->endTime, format);
            i["command"] = item->command;
            i["args"] = item->args;
            // These two come from the entry rather than the item, which is sound only while the
            // lock keeps a reload from replacing m_schedule.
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
        LogInfo(QLXLogger::INSTANCE.Schedule, "WARNING: Scheduler is currently disabled\n");
    LogInfo(QLXLogger::INSTANCE.Schedule,
            "Current Schedule: (Status: '+' = Enabled, '-' = Disabled, '!' = Outside Date Range, '*' = "
            "Repeat, Stop (G)raceful/(L)oop/(H)ard\n");
    LogInfo(QLXLogger::INSTANCE.Schedule,
            "Stat Start & End Dates       Days          Start & End Times   Playlist/Command\n");
    LogInfo(QLXLogger::INSTANCE.Schedule, "---- ----------------------- ------------- ------------------- "
                                          "---------------------------------------------\n");
    // A number in the same year-month-day form as the entry dates, as DateInRange compares them.
    int today = GetCurrentDateInt(0);
    for (ScheduleEntry& e : m_schedule) {
        bool isPlaylist = !e.playlist.empty();
        // Dates are whole numbers split by division: 20240315 gives 20240315 / 10000 = 2024, then
        // 202403 % 100 = 3, then 15. Day and time texts are cut to their column width so the table
        // stays aligned, and a command row leaves the end time blank.
        LogInfo(QLXLogger::INSTANCE.Schedule, "%c%c%c%c %04d-%02d-%02d - %04d-%02d-%02d %-13.13s %-8.8s %c %-8.8s %s\n",
                e.enabled ? '+' : '-', DateInRange(today, e.startDate, e.endDate) ? ' ' : '!', e.repeat ? '*' : ' ',
                e.stopType == 1 ? 'H' : (e.stopType == 2 ? 'L' : 'G'), e.startDate / 10000, e.startDate / 100 % 100,
                e.startDate % 100, e.endDate / 10000, e.endDate / 100 % 100, e.endDate % 100,
                GetDayTextFromDayIndex(e.dayIndex).c_str(), e.startTimeStr.c_str(), isPlaylist ? '-' : ' ',
                isPlaylist ? e.endTimeStr.c_str() : "", isPlaylist ? e.playlist.c_str() : e.command.c_str());
    }
    LogDebug(QLXLogger::INSTANCE.Schedule, "//////////////////////////////////////////////////\n");
}

void Scheduler::DumpScheduledItem(time_t start, ScheduledItem* item) {
    // Leaves before any text is built, as this runs once per item and the formatting would be
    // wasted when debug logging is off.
    if (!WillLog(LOG_DEBUG, QLXLogger::INSTANCE.Schedule))
        return;
    char text[64];
    // ctime_r needs at least 26 bytes and returns null for a time it cannot convert, which becomes
    // an empty text. Its result ends in a newline, removed below to keep the log entry on one
    // line.
    std::string when = ctime_r(&start, text) ? text : "";
    if (!when.empty() && when.back() == '\n')
        when.pop_back();
    LogDebug(QLXLogger::INSTANCE.Schedule, "%s: %2d '%s' - '%s'\n", when.c_str(), item->priority, item->command.c_str(),
             argsText(item->args).c_str());
}

void Scheduler::DumpScheduledItems() {
    // Taken again when the load calls this with the lock already held.
    std::lock_guard<std::recursive_mutex> lock(m_scheduleLock);
    LogDebug(QLXLogger::INSTANCE.Schedule, "DumpScheduledItems()\n");
    for (auto& [start, items] : m_scheduledItems)
        for (auto& item : items)
            DumpScheduledItem(start, item.get());
}
