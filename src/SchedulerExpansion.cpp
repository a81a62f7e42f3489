// Loading the schedule file and expanding its entries into occurrences over the window of days ahead.
#include "Scheduler.h"

#include "WallClock.h"
#include "Warnings.h"
#include "common.h"
#include "jsonutils.h"
#include "log.h"
#include "settings.h"

namespace {

// Odd and even days are counted from this date.
constexpr int PARITY_YEAR = 2013, PARITY_MONTH = 7, PARITY_DAY = 15;

struct tm localTime(time_t t) {
    struct tm tm;
    localtime_r(&t, &tm);
    return tm;
}

// The weekday set of a day code, in bits 8 (Saturday) to 14 (Sunday); 0 for the odd/even codes and unknown ones.
int weekdaySet(int code) {
    // Each mask has Sunday at 0x4000 and Saturday at 0x0100, and code 7 is the first element. Code
    // 10 picks 0x2A00, which is 0x2000 + 0x0800 + 0x0200: Monday, Wednesday and Friday.
    static const int sets[] = {0x7F00, 0x3E00, 0x4100, 0x2A00, 0x1400, 0x7C00, 0x0300};
    if (code >= 0 && code <= 6)
        return 0x4000 >> code;
    if (code >= 7 && code <= 13)
        return sets[code - 7];
    // Bit 16 marks a code that carries its own weekday mask; the AND drops the marker. 0x12200
    // gives 0x2200, Monday and Friday.
    if (code > 0 && (code & 0x10000))
        return code & 0x7F00;
    return 0;
}

bool dayCodeIsOddEven(int code) {
    return code == 14 || code == 15;
}

} // namespace

// Whether an enabled entry's playlist or sequence file exists; the missing-file warning follows the answer.
bool Scheduler::ScheduledFileExists(const ScheduleEntry& entry) {
    // The same text goes to AddWarning and RemoveWarning, so both calls must keep building it from
    // one string. Disabled entries and command entries, whose playlist is empty, count as existing
    // and take the removal path.
    std::string kind = entry.sequence ? "Sequence" : "Playlist";
    std::string warning = "Scheduled " + kind + " '" + entry.playlist + "' does not exist";
    std::string file = entry.sequence ? getQLXMediaDir("/sequences/" + entry.playlist)
                                      : getQLXMediaDir("/playlists/" + entry.playlist + ".json");
    if (entry.enabled && !entry.playlist.empty() && !FileExists(file)) {
        LogErr(QLXLogger::INSTANCE.Schedule, "ERROR: Scheduled %s '%s' does not exist\n", kind.c_str(),
               entry.playlist.c_str());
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
        // The copy is taken before LoadFromJson because that call may write into the element;
        // comparing the two afterwards shows whether it did. An entry that is then left out of
        // m_schedule still stays in root, so saving root does not drop it from the file.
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
    LogDebug(QLXLogger::INSTANCE.Schedule, "Loading Schedule from %s\n", path.c_str());
    // Cleared before the file is read, so a reload requested during the load sets the flag again
    // and is not lost.
    m_loadSchedule = false;
    m_lastLoadDate = GetCurrentDateInt(0);

    // Held until the end, so no other holder of the lock sees entries without their occurrences.
    // The mutex must be recursive, since SchedulePrint and DumpScheduledItems lock it again.
    std::lock_guard<std::recursive_mutex> lock(m_scheduleLock);
    m_schedule.clear();
    ClearScheduledItems();
    Json::Value root;
    if (FileExists(path) && LoadJsonFromFile(path, root) && root.isArray()) {
        // Entries without dates get the defaults written into the file, so that users see what applies.
        if (LoadEntries(root))
            SaveJsonToFile(root, path);
    } else if (FileExists(path)) {
        LogErr(QLXLogger::INSTANCE.Schedule, "Schedule file %s is not a list of entries\n", path.c_str());
    }
    // Expansion waits until every entry is loaded: each item keeps a pointer into m_schedule, and
    // a later push_back could move the entries.
    for (size_t i = 0; i < m_schedule.size(); i++)
        AddScheduledItems(&m_schedule[i], (int)i);
    SchedulePrint();
    if (WillLog(LOG_EXCESS, QLXLogger::INSTANCE.Schedule))
        DumpScheduledItems();
}

// Items point at entries of m_schedule, so they must go whenever that vector is cleared.
// m_ranItems is left alone, which lets AddScheduledItems recognise playlists that ran before a
// reload.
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
    // Offsets count from this week's Sunday, not from today, and whole weeks are pushed. A window
    // of 10 runs w = 0 and 7, covering offsets 0 to 13.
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
    // In C++ the remainder of a negative count is negative, so a date before the base date would
    // give -1; adding 2 and reducing again turns that into 1.
    int parity = (int)(((days % 2) + 2) % 2);
    // Code 14 takes the days an odd number of days from the base date, code 15 the others. One day
    // after it, parity is 1 and code 14 matches.
    bool todayMatches = (entry->dayIndex == 14) == (parity == 1);
    int k = wday;
    // When today is not a matching day, yesterday was, and its occurrence may run past midnight
    // into today. The next match is then tomorrow, and steps of two keep the parity from there.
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
    // The entry is disabled rather than erased, because erasing it would shift the indexes and
    // addresses that other items hold. The change is made in memory only.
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

    // Only the start is tested against the date range, so an occurrence that begins on the last
    // valid day and ends after midnight is kept whole.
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
            item->command = ScheduledItem::START_PLAYLIST;
            item->args.append(entry->playlist);
            item->args.append(entry->repeat ? "true" : "false");
            item->args.append("false");
            // Stops a reload from presenting a playlist that already ran as new. The lookup needs
            // the exact start time, and the comparison comes after the item's command and
            // arguments are filled in.
            auto ran = m_ranItems.find(start);
            if (ran != m_ranItems.end()) {
                for (const auto& record : ran->second) {
                    if (record->SameOccurrence(*item)) {
                        LogDebug(QLXLogger::INSTANCE.Schedule, "Marking playlist item as already ran:\n");
                        DumpScheduledItem(start, item.get());
                        item->ran = true;
                        break;
                    }
                }
            }
        }
        // Several entries may share a start time; as entries are expanded in index order, items
        // within one start stay in that order too.
        m_scheduledItems[start].push_back(std::move(item));
    }
}
