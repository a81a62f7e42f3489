#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

// Days from 1970-01-01 to a Gregorian date, with no time zone involved.
int64_t DaysSinceEpoch(int year, int month, int day);

// Splits a clock text "H:M:S" at ':' and reads the fields; missing fields read 0.
void mapTimeString(const std::string& text, int& hour, int& minute, int& second);

// One line of the schedule: what to start (a playlist, a sequence or a command), on which days, between which dates
// (plain dates or the current locale's holidays), from when to when (clock times or times relative to sunrise,
// sunset, dawn and dusk), how it repeats and how a playlist stops. It computes the windows of its occurrences for a
// given day; the scheduler turns them into scheduled items.
class ScheduleEntry {
public:
    ScheduleEntry() = default;

    bool LoadFromJson(Json::Value& entry);
    bool LoadFromString(std::string line);
    Json::Value GetJson();

    // dayOffset counts days from the Sunday of the current week; timeDelta moves windows that begin (and ends that
    // fall) before threshold, and is cleared once the threshold has passed.
    void pushStartEndTimes(int dayOffset, int& timeDelta, time_t threshold);
    void GetTimeFromSun(time_t& t, std::string info, int infoOffset, int& hour, int& minute, int& second);

    std::string CheckHoliday(std::string date);
    std::string DateFromLocaleHoliday(Json::Value& holiday);
    static void CalculateEaster(int year, int& month, int& day);

    bool enabled = false;
    std::string playlist;
    bool sequence = false;
    std::string command;
    Json::Value args;
    bool multisyncCommand = false;
    std::string multisyncHosts;
    int dayIndex = 0;
    int startHour = 12;
    int startMinute = 0;
    int startSecond = 0;
    int endHour = 12;
    int endMinute = 0;
    int endSecond = 0;
    bool repeat = false;
    int repeatInterval = 0;
    std::vector<std::pair<time_t, time_t>> startEndTimes;
    int startDate = 0;
    int endDate = 0;
    int stopType = 0;
    int startTimeOffset = 0;
    int endTimeOffset = 0;
    std::string startTimeStr;
    std::string endTimeStr;
    std::string startDateStr;
    std::string endDateStr;

private:
    bool readTime(const Json::Value& entry, const char* key, std::string& text, int& hour, int& minute, int& second);
    void resolveDate(const std::string& text, int& date, std::string& dateStr, int fallback, const char* fallbackText);
    time_t dayAt(int dayOffset, int hour, int minute, int second) const;
    void applyTimeDelta(time_t& start, time_t& end, int& timeDelta, time_t threshold) const;
    void appendWindows(time_t start, time_t end);
};
