#pragma once

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "ScheduleEntry.h"

// One occurrence of a schedule entry: a playlist start with its window, or a command at its second.
class ScheduledItem {
public:
    ScheduledItem() = default;
    // A record of the occurrence, without the entry it came from.
    ScheduledItem(const ScheduledItem& other);
    ScheduledItem& operator=(const ScheduledItem&) = delete;

    static constexpr const char* START_PLAYLIST = "Start Playlist";

    bool IsPlaylist() const { return command == START_PLAYLIST; }
    // The same occurrence of the same playlist or command.
    bool SameOccurrence(const ScheduledItem& other) const;

    int priority = 1;
    ScheduleEntry* entry = nullptr;
    int entryIndex = 0;
    bool ran = false;
    time_t startTime = 0;
    time_t endTime = 0;
    std::string command;
    Json::Value args;
};

using ScheduledItems = std::map<time_t, std::vector<std::unique_ptr<ScheduledItem>>>;
