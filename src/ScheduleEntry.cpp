/*
 * Loads one schedule entry from JSON or a comma-separated line and turns it into time windows for
 * single days. Loading settles the dates, looking up holiday names in the locale, and keeps
 * sun-relative times as names. pushStartEndTimes must come after loading: it resolves both times
 * for a day, moves an end before the start to the next day, drops windows that are past or out of
 * the date range, applies the time shift and appends the result to startEndTimes. Sun calculations
 * write into the same hour, minute and second members that clock times use, so those hold the last
 * computed day.
 */
#include "ScheduleEntry.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "LocaleHolder.h"
#include "SafeJson.h"
#include "SunRise.h"
#include "WallClock.h"
#include "common.h"
#include "log.h"
#include "settings.h"

namespace {

// Used when the settings hold no usable place: the Royal Observatory, Greenwich.
constexpr double DEFAULT_LATITUDE = 51.4779;
constexpr double DEFAULT_LONGITUDE = -0.0015;
constexpr const char* DEFAULT_PLACE = "Greenwich";

// Clock fields beyond this are nonsense; the bound keeps the date arithmetic from overflowing.
constexpr long CLOCK_FIELD_LIMIT = 1000000;
constexpr time_t SECONDS_PER_DAY = 86400;

const int MONTH_DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Narrows to int only after limiting, so the huge values strtol gives on overflow end at plus or
// minus 1000000.
int clampField(long v) {
    return (int)std::max(-CLOCK_FIELD_LIMIT, std::min(CLOCK_FIELD_LIMIT, v));
}

// Reads the leading number and ignores what follows: "12abc" gives 12, and text without a number
// gives 0.
int readNumber(const std::string& text) {
    return clampField(strtol(text.c_str(), nullptr, 10));
}

std::string clockText(int hour, int minute, int second) {
    // Three ints of up to 11 characters, two colons and the terminator need 36 bytes, so even
    // fields far outside a clock's range fit.
    char buf[48];
    snprintf(buf, sizeof(buf), "%02d:%02d:%02d", hour, minute, second);
    return buf;
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table.
int monthLength(int year, int month) {
    return month == 2 && isLeapYear(year) ? 29 : MONTH_DAYS[month - 1];
}

// Weekday (0 Sunday) of a Gregorian date, by Sakamoto's method.
int weekday(int year, int month, int day) {
    // January and February count to the year before, which puts the leap day at the end of the
    // counted year. For 2024-01-01 the sum is 2023 + 505 - 20 + 5 + 0 + 1 = 2514, and 2514 % 7 =
    // 1, a Monday.
    static const int t[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 3)
        year -= 1;
    return (year + year / 4 - year / 100 + year / 400 + t[month - 1] + day) % 7;
}

// The % operator keeps the sign of its left side; this gives 0 to m - 1 instead. For -3 and 7: -3
// + 7 = 4.
int positiveMod(int64_t v, int m) {
    return (int)(((v % m) + m) % m);
}

// The date `days` days after the given one, in the proleptic Gregorian calendar (no time zone involved).
void moveDate(int& year, int& month, int& day, int64_t days) {
    int64_t n = DaysSinceEpoch(year, month, day) + days;
    // civil date from a day count (Howard Hinnant's algorithm)
    n += 719468;
    // Day 0 is now 0000-03-01, and an era is 400 years of 146097 days. Subtracting 146096 from a
    // negative count makes the division round down, so doe stays within 0 to 146096.
    int64_t era = (n >= 0 ? n : n - 146096) / 146097;
    int64_t doe = n - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March here: 0 is March, 10 is January and 11 is February, so the leap day
    // comes last and needs no special case. Below, January and February are given back to the
    // following calendar year.
    int64_t mp = (5 * doy + 2) / 153;
    day = (int)(doy - (153 * mp + 2) / 5 + 1);
    month = (int)(mp < 10 ? mp + 3 : mp - 9);
    year = (int)(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// Writes the year as 0000, so December 25 gives "0000-12-25": ten characters, the length
// resolveDate accepts as a date.
std::string yearlyDate(int month, int day) {
    char buf[32];
    snprintf(buf, sizeof(buf), "%04d-%02d-%02d", 0, month, day);
    return buf;
}

struct tm localNow() {
    time_t now = WallClock::Now();
    struct tm tm;
    localtime_r(&now, &tm);
    return tm;
}

void wrongType(const char* key) {
    LogErr(QLXLogger::INSTANCE.Schedule, "Schedule entry member '%s' has the wrong type, skipping the entry\n", key);
}

// Integer members: numbers, booleans and texts holding a whole number. A missing or null member keeps `out`.
bool readInt(const Json::Value& entry, const char* key, int& out) {
    // The const operator[] answers null for a missing key and adds nothing, but it needs an
    // object; LoadFromJson checks that first.
    const Json::Value& v = entry[key];
    if (v.isNull())
        return true;
    if (v.isBool()) {
        out = v.asBool() ? 1 : 0;
        return true;
    }
    // The range is tested before the cast because converting a double that does not fit an int is
    // undefined. Fractions are cut toward zero: 2.9 gives 2.
    if (v.isNumeric() && v.asDouble() >= INT_MIN && v.asDouble() <= INT_MAX) {
        out = (int)v.asDouble();
        return true;
    }
    if (v.isString()) {
        std::string text = v.asString();
        char* end = nullptr;
        errno = 0;
        long n = strtol(text.c_str(), &end, 10);
        // All of the text must be the number: "12x" leaves end at the x and is refused. Empty text
        // would pass the end test, so it is tested separately, and errno catches values too large
        // for long.
        if (!text.empty() && *end == '\0' && errno == 0 && n >= INT_MIN && n <= INT_MAX) {
            out = (int)n;
            return true;
        }
    }
    wrongType(key);
    return false;
}

// Takes texts only: a number is an error here, not converted. Like readInt, it leaves the default
// in place when the member is missing or null.
bool readText(const Json::Value& entry, const char* key, std::string& out) {
    const Json::Value& v = entry[key];
    if (v.isNull())
        return true;
    if (v.isString()) {
        out = v.asString();
        return true;
    }
    wrongType(key);
    return false;
}

// Minutes to add to a sun time: a text read as a decimal number, a number cut to int.
bool readOffset(const Json::Value& entry, const char* key, int& out) {
    const Json::Value& v = entry[key];
    if (v.isNull())
        return true;
    if (v.isString()) {
        out = readNumber(v.asString());
        return true;
    }
    if (v.isNumeric()) {
        // Limited as a double first, so that the cast to long is defined, then to the bound of the
        // clock fields.
        out = clampField((long)std::max(-1e9, std::min(1e9, v.asDouble())));
        return true;
    }
    wrongType(key);
    return false;
}

} // namespace

// The inverse of moveDate's second half, with years that begin in March. For 1970-01-01: y = 1969,
// era = 4, yoe = 369, doy = 306, doe = 135080, and 4 * 146097 + 135080 - 719468 = 0.
int64_t DaysSinceEpoch(int year, int month, int day) {
    int64_t y = (int64_t)year - (month <= 2 ? 1 : 0);
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// "7:30" gives 7, 30, 0. Fields are not held to a clock's range: hour 25 stays 25, and mktime
// later carries it into the next day.
void mapTimeString(const std::string& text, int& hour, int& minute, int& second) {
    std::vector<std::string> fields = split(text, ':');
    hour = fields.size() > 0 ? readNumber(fields[0]) : 0;
    minute = fields.size() > 1 ? readNumber(fields[1]) : 0;
    second = fields.size() > 2 ? readNumber(fields[2]) : 0;
}

// The text must be present and not empty. Without a colon it counts as the name of a sun event:
// the clock fields keep their values until pushStartEndTimes computes them for a day. The message
// uses playlist, so that member must be read before this is called.
bool ScheduleEntry::readTime(const Json::Value& entry, const char* key, std::string& text, int& hour, int& minute,
                             int& second) {
    const Json::Value& v = entry[key];
    if (!v.isString() || v.asString().empty()) {
        LogErr(QLXLogger::INSTANCE.Schedule, "Missing or invalid %s for playlist %s\n", key, playlist.c_str());
        return false;
    }
    text = v.asString();
    if (text.find(':') != std::string::npos)
        mapTimeString(text, hour, minute, second);
    return true;
}

void ScheduleEntry::resolveDate(const std::string& text, int& date, std::string& dateStr, int fallback,
                                const char* fallbackText) {
    // Keeps the text as given, so GetJson reports the holiday's name and not the date it resolved
    // to this time.
    dateStr = text;
    std::string resolved = CheckHoliday(text);
    // Ten characters are the length of YYYY-MM-DD, which DateStrToInt turns into a number. A
    // shorter or longer answer, such as an unknown holiday name, gives the fallback in both forms.
    if (resolved.size() == 10) {
        date = DateStrToInt(resolved.c_str());
    } else {
        date = fallback;
        dateStr = fallbackText;
    }
}

// Answers false when the entry cannot be used, in which case the members read up to then are
// already changed. The caller's JSON is changed too: a missing, empty or non-text start or end
// date is replaced there by the default.
bool ScheduleEntry::LoadFromJson(Json::Value& entry) {
    if (!entry.isObject()) {
        LogErr(QLXLogger::INSTANCE.Schedule, "Schedule entry is not an object, skipping it\n");
        return false;
    }
    int enabledValue = 0, repeatValue = 0, sequenceValue = 0, multisyncValue = 0;
    if (!readInt(entry, "enabled", enabledValue) || !readText(entry, "playlist", playlist) ||
        !readInt(entry, "day", dayIndex) || !readInt(entry, "repeat", repeatValue) ||
        !readInt(entry, "sequence", sequenceValue) || !readText(entry, "command", command) ||
        !readInt(entry, "multisyncCommand", multisyncValue) || !readText(entry, "multisyncHosts", multisyncHosts) ||
        !readOffset(entry, "startTimeOffset", startTimeOffset) || !readOffset(entry, "endTimeOffset", endTimeOffset) ||
        !readInt(entry, "stopType", stopType))
        return false;
    // Checked before any args are stored; a null or missing member is accepted, anything else must
    // be an array.
    if (entry.isMember("args") && !entry["args"].isNull() && !entry["args"].isArray()) {
        wrongType("args");
        return false;
    }
    enabled = enabledValue != 0;
    // One number holds two settings. Code 1 sets the repeat flag. Codes from 100 up are minutes
    // times 100: 1500 gives 15 * 60 = 900 seconds between windows and leaves the flag false.
    repeat = repeatValue == 1;
    // a negative code repeats nothing rather than counting back forever
    repeatInterval = std::max(0, repeatValue / 100) * 60;
    sequence = sequenceValue != 0;
    if (entry.isMember("args"))
        args = entry["args"];
    multisyncCommand = multisyncValue != 0;
    // Hosts have a meaning only together with the multisync member, so without it they are
    // dropped.
    if (!entry.isMember("multisyncCommand"))
        multisyncHosts.clear();
    if (!readTime(entry, "startTime", startTimeStr, startHour, startMinute, startSecond) ||
        !readTime(entry, "endTime", endTimeStr, endHour, endMinute, endSecond))
        return false;

    // The default is written with dashes so that it passes through resolveDate like a date from
    // the file.
    if (!entry["startDate"].isString() || entry["startDate"].asString().empty())
        entry["startDate"] = "2019-01-01";
    resolveDate(entry["startDate"].asString(), startDate, startDateStr, 20190101, "20190101");
    if (!entry["endDate"].isString() || entry["endDate"].asString().empty())
        entry["endDate"] = "2099-12-31";
    resolveDate(entry["endDate"].asString(), endDate, endDateStr, 20991231, "20991231");

    // Only 0, 1 and 2 are known; others become 0, the graceful stop.
    if (stopType < 0 || stopType > 2) {
        LogWarn(QLXLogger::INSTANCE.Schedule, "Unknown stopType %d for playlist %s, stopping gracefully\n", stopType,
                playlist.c_str());
        stopType = 0;
    }
    return true;
}

// The first ten fields are required; start date, end date and stop type may follow in that order,
// and an absent one leaves its member as it was. The repeat field is a plain flag here and carries
// no interval.
bool ScheduleEntry::LoadFromString(std::string line) {
    std::vector<std::string> fields = split(line, ',');
    if (fields.size() < 10) {
        LogErr(QLXLogger::INSTANCE.Schedule, "Invalid Schedule Entry: '%s', %d elements\n", line.c_str(),
               (int)fields.size());
        return false;
    }
    enabled = readNumber(fields[0]) != 0;
    playlist = fields[1];
    dayIndex = readNumber(fields[2]);
    startHour = readNumber(fields[3]);
    startMinute = readNumber(fields[4]);
    startSecond = readNumber(fields[5]);
    endHour = readNumber(fields[6]);
    endMinute = readNumber(fields[7]);
    endSecond = readNumber(fields[8]);
    repeat = readNumber(fields[9]) != 0;
    // This form has clock times only; empty texts would read as sun-relative.
    startTimeStr = clockText(startHour, startMinute, startSecond);
    endTimeStr = clockText(endHour, endMinute, endSecond);
    if (fields.size() > 10)
        resolveDate(fields[10], startDate, startDateStr, 20190101, "20190101");
    if (fields.size() > 11)
        resolveDate(fields[11], endDate, endDateStr, 20991231, "20991231");
    if (fields.size() > 12)
        stopType = readNumber(fields[12]);
    return true;
}

// Reports the entry as it stands now, which is not the form LoadFromJson reads: a repeat code of
// 1500 comes out as repeat 0 with repeatInterval 900. Times come from the clock fields, so a
// sun-relative entry shows its last computed time, or 12:00:00 before the first computation.
// Command members appear only when there is no playlist.
Json::Value ScheduleEntry::GetJson() {
    Json::Value e;
    e["enabled"] = enabled ? 1 : 0;
    e["playlist"] = playlist;
    if (playlist.empty()) {
        e["command"] = command;
        e["args"] = args;
        e["multisyncCommand"] = multisyncCommand;
        e["multisyncHosts"] = multisyncHosts;
    }
    e["day"] = dayIndex;
    e["startTime"] = clockText(startHour, startMinute, startSecond);
    e["endTime"] = clockText(endHour, endMinute, endSecond);
    e["repeat"] = repeat ? 1 : 0;
    e["repeatInterval"] = repeatInterval;
    e["startDate"] = startDateStr;
    e["endDate"] = endDateStr;
    e["stopType"] = stopType;
    e["stopTypeStr"] = stopType == 2 ? "Graceful Loop" : (stopType == 1 ? "Hard" : "Graceful");
    return e;
}

// Text that is empty or begins with a digit is no holiday name and comes back unchanged. Otherwise
// the first holiday with that short name decides; an unknown name comes back as it is.
std::string ScheduleEntry::CheckHoliday(std::string date) {
    if (date.empty() || isdigit((unsigned char)date[0]))
        return date;
    // Held in a local value because holidays below refers into it.
    Json::Value locale = LocaleHolder::GetLocale();
    const Json::Value& holidays = memberOf(locale, "holidays");
    if (!holidays.isArray())
        return date;
    // Copied per turn, as DateFromLocaleHoliday takes a reference that is not const.
    for (Json::Value holiday : holidays) {
        if (textOf(memberOf(holiday, "shortName")) == date)
            return DateFromLocaleHoliday(holiday);
    }
    return date;
}

// A holiday without a calc rule has a fixed date, taken from its own members, with 0 for missing
// ones. A rule is worked out for a concrete year, since weekdays and Easter depend on it, but the
// result carries year 0000. A bad month or unknown type gives "0000-00-00", which has the length
// of a date and so does not lead resolveDate to its fallback.
std::string ScheduleEntry::DateFromLocaleHoliday(Json::Value& holiday) {
    const Json::Value& calc = memberOf(holiday, "calc");
    if (calc.isNull()) {
        char buf[48];
        snprintf(buf, sizeof(buf), "%04d-%02d-%02d", intOf(memberOf(holiday, "year"), 0),
                 intOf(memberOf(holiday, "month"), 0), intOf(memberOf(holiday, "day"), 0));
        return buf;
    }
    std::string type = textOf(memberOf(calc, "type"));
    int week = intOf(memberOf(calc, "week"), 0);
    int dow = intOf(memberOf(calc, "dow"), 0);
    int offset = intOf(memberOf(calc, "offset"), 0);
    struct tm now = localNow();
    int year = now.tm_year + 1900;
    int month = 0, day = 0;
    if (type == "head" || type == "tail") {
        month = intOf(memberOf(calc, "month"), 0);
        if (month < 1 || month > 12) {
            LogErr(QLXLogger::INSTANCE.Schedule, "Holiday rule month %d is not 1 to 12\n", month);
            return "0000-00-00";
        }
        // A month already over this year means next year's holiday; during the month itself this
        // year still counts. tm_mon starts at 0, hence the + 1.
        if (now.tm_mon + 1 > month)
            year++;
        int first = weekday(year, month, 1);
        int64_t n;
        if (type == "head") {
            // Goes from the 1st to the first wanted weekday, then on by whole weeks. Fourth
            // Thursday of November 2024: the 1st is a Friday (5), so 1 + positiveMod(4 - 5, 7) +
            // 21 = 1 + 6 + 21 = 28.
            n = 1 + positiveMod((int64_t)dow - first, 7) + 7 * ((int64_t)week - 1);
        } else {
            int length = monthLength(year, month);
            int lastWeekday = (first + length - 1) % 7;
            // The same from the month's end, week 1 being the last. Last Monday of May 2024: the
            // 31st is a Friday (5), so 31 - positiveMod(5 - 1, 7) - 0 = 27.
            n = length - positiveMod((int64_t)lastWeekday - dow, 7) - 7 * ((int64_t)week - 1);
        }
        // Moving from the 1st lets the offset cross into another month: November 28 with offset 3
        // becomes December 1.
        day = 1;
        moveDate(year, month, day, n - 1 + offset);
    } else if (type == "easter") {
        CalculateEaster(year, month, day);
        // month starts at 1 and tm_mon at 0, so a March Easter gives way to next year's from
        // August on, an April one from September on.
        if (month + 3 < now.tm_mon)
            CalculateEaster(++year, month, day);
        moveDate(year, month, day, offset);
    } else {
        LogErr(QLXLogger::INSTANCE.Schedule, "Unknown holiday calculation type %s\n", type.c_str());
        return "0000-00-00";
    }
    return yearlyDate(month, day);
}

// The well-known anonymous Gregorian algorithm, in integer arithmetic only. It gives Easter
// Sunday, so the month is 3 or 4.
void ScheduleEntry::CalculateEaster(int year, int& month, int& day) {
    int a = year % 19;
    int b = year / 100;
    int c = year % 100;
    int d = b / 4;
    int e = b % 4;
    int f = (b + 8) / 25;
    int g = (b - f + 1) / 3;
    int h = (19 * a + b - d - g + 15) % 30;
    int i = c / 4;
    int k = c % 4;
    int l = (32 + 2 * e + 2 * i - h - k) % 7;
    int m = (a + 11 * h + 22 * l) / 451;
    // For 2024: h = 4, l = 5 and m = 0 make 123; 123 / 31 = 3 and 123 % 31 + 1 = 31, so March 31.
    month = (h + l - 7 * m + 114) / 31;
    day = ((h + l - 7 * m + 114) % 31) + 1;
}

// On entry t is some time on the wanted local day; on return it is the event on that day with
// infoOffset minutes added, and the clock fields hold the same time. A result outside the day is
// replaced by 8:00 or 20:00, so the caller gets a usable time in either case.
void ScheduleEntry::GetTimeFromSun(time_t& t, std::string info, int infoOffset, int& hour, int& minute, int& second) {
    std::string latText = getSetting("Latitude", "");
    std::string lonText = getSetting("Longitude", "");
    double lat = strtod(latText.c_str(), nullptr);
    double lon = strtod(lonText.c_str(), nullptr);
    // Empty texts are tested separately because strtod reads them as 0, which is a valid
    // coordinate.
    if (latText.empty() || lonText.empty() || !std::isfinite(lat) || !std::isfinite(lon) || std::fabs(lat) > 90 ||
        std::fabs(lon) > 180) {
        LogErr(QLXLogger::INSTANCE.Schedule,
               "Latitude and Longitude are not filled in or not valid, using the coordinates of %s (%.4f, %.4f)\n",
               DEFAULT_PLACE, DEFAULT_LATITUDE, DEFAULT_LONGITUDE);
        lat = DEFAULT_LATITUDE;
        lon = DEFAULT_LONGITUDE;
    }
    struct tm day;
    localtime_r(&t, &day);
    LogExcess(QLXLogger::INSTANCE.Schedule, "Lat/Lon: %.6f, %.6f\n", lat, lon);
    LogExcess(QLXLogger::INSTANCE.Schedule, "Lookup Date is %02d/%02d/%04d\n", day.tm_mon + 1, day.tm_mday,
              day.tm_year + 1900);

    SunRise sun;
    sun.calculate(lat, lon, t, (info == "Dawn" || info == "Dusk") ? CIVIL_TWILIGHT : RISE_SET);
    struct tm m = day;
    m.tm_hour = m.tm_min = m.tm_sec = 0;
    // -1 lets mktime find out whether daylight saving applies on that day.
    m.tm_isdst = -1;
    time_t midnight = mktime(&m);

    // The event's local clock time counted from this day's midnight, so that a daylight saving change on the day
    // does not move it; an event on another day (or none: time 0) falls outside 0..1440.
    auto clockMinutes = [&day](time_t event) {
        struct tm e;
        localtime_r(&event, &e);
        int64_t days = DaysSinceEpoch(e.tm_year + 1900, e.tm_mon + 1, e.tm_mday) -
                       DaysSinceEpoch(day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
        return days * 1440.0 + e.tm_hour * 60 + e.tm_min + e.tm_sec / 60.0;
    };
    // Stays 0 for a name that is none of the four, so such an entry counts its offset from
    // midnight: offset 30 gives 00:30.
    double sunMinutes = 0.0;
    if (info == "SunRise" || info == "Dawn")
        sunMinutes = clockMinutes(sun.riseTime);
    else if (info == "SunSet" || info == "Dusk")
        sunMinutes = clockMinutes(sun.setTime);
    double total = infoOffset + sunMinutes;

    // The day has 1440 minutes, numbered 0 up to but not including 1440; an offset can push an
    // otherwise good event over either edge.
    if (total < 0 || total >= 1440) {
        LogWarn(QLXLogger::INSTANCE.Schedule,
                total < 0 ? "%s offset calculated as %.2f minutes, using 8AM. Check your time zone to make sure it is "
                            "valid.\n"
                          : "%s offset calculated as %.2f minutes, using 8PM. Check your time zone to make sure it is "
                            "valid.\n",
                info.c_str(), total);
        LogWarn(QLXLogger::INSTANCE.Schedule, "w: %lld, m: %lld, rt: %lld, st: %lld\n", (long long)t,
                (long long)midnight, (long long)sun.riseTime, (long long)sun.setTime);
        LogWarn(QLXLogger::INSTANCE.Schedule,
                "info: %s, infoOffset: %d, sunOffset: %.4f, lat: %.6f, lon: %.6f, date: %02d/%02d/%04d\n", info.c_str(),
                infoOffset, total, lat, lon, day.tm_mon + 1, day.tm_mday, day.tm_year + 1900);
        hour = total < 0 ? 8 : 20;
        minute = 0;
        second = 0;
    } else {
        LogExcess(QLXLogger::INSTANCE.Schedule, "%s Time Offset: %.2f minutes\n", info.c_str(), total);
        // 390.5 minutes give 390 / 60 = 6 hours, 390 % 60 = 30 minutes and 50 hundredths, which
        // are 30 seconds: 06:30:30.
        hour = (int)total / 60;
        minute = (int)total % 60;
        second = (int)((((int)(total * 100)) % 100) * 0.01 * 60);
        LogExcess(QLXLogger::INSTANCE.Schedule, "%s on %0d/%d/%d is at %02d:%02d:%02d\n", info.c_str(), day.tm_mon + 1,
                  day.tm_mday, day.tm_year + 1900, hour, minute, second);
    }
    // Starts again from the day's date, as mktime has normalised m and set its daylight saving
    // flag for midnight.
    m = day;
    m.tm_hour = hour;
    m.tm_min = minute;
    m.tm_sec = second;
    m.tm_isdst = -1;
    t = mktime(&m);
}

// The local time of the given clock fields on a day counted from this week's Sunday; daylight saving is left to
// mktime.
time_t ScheduleEntry::dayAt(int dayOffset, int hour, int minute, int second) const {
    struct tm tm = localNow();
    // May leave the month on either side, which mktime normalises: on Wednesday the 3rd, dayOffset
    // 0 gives day 0, the last day of the month before.
    tm.tm_mday = tm.tm_mday - tm.tm_wday + dayOffset;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// timeDelta belongs to the caller: once the threshold has passed it is set to 0 there, so later
// calls with the same variable move nothing either.
void ScheduleEntry::applyTimeDelta(time_t& start, time_t& end, int& timeDelta, time_t threshold) const {
    if (timeDelta == 0)
        return;
    time_t now = WallClock::Now();
    if (now >= threshold) {
        timeDelta = 0;
        return;
    }
    // A window already running keeps its start, while its end can still move; each edge is
    // compared with the threshold on its own.
    if (start < threshold && start > now)
        start += timeDelta;
    if (end < threshold)
        end += timeDelta;
}

void ScheduleEntry::appendWindows(time_t start, time_t end) {
    // Only clock fields past the end of a day make a longer window; its repeats would never end.
    if (end - start > SECONDS_PER_DAY) {
        LogWarn(QLXLogger::INSTANCE.Schedule,
                "Schedule window of playlist %s is longer than a day, cutting it to one\n", playlist.c_str());
        end = start + SECONDS_PER_DAY;
    }
    // A window without length would get no pass through the loop below, so it is stored here as
    // one pair, as is a window without repeats.
    if (repeatInterval == 0 || start == end) {
        startEndTimes.emplace_back(start, end);
        return;
    }
    // 10:00 to 11:00 every 900 seconds gives four windows, from 10:00:00 to 10:14:59, then from
    // 10:15:00 and so on. Each stops a second before the next begins. The first keeps its full
    // length even when end comes sooner; later ones are cut at end.
    for (time_t s = start; s < end; s += repeatInterval)
        startEndTimes.emplace_back(s, s == start ? s + repeatInterval - 1 : std::min(s + repeatInterval - 1, end));
}

// Adds the windows of one day to startEndTimes and leaves those already there.
void ScheduleEntry::pushStartEndTimes(int dayOffset, int& timeDelta, time_t threshold) {
    time_t start = dayAt(dayOffset, startHour, startMinute, startSecond);
    time_t end = dayAt(dayOffset, endHour, endMinute, endSecond);
    // A clock text has a colon and a sun event's name has none. For the latter, dayAt serves only
    // to pick the day, and GetTimeFromSun replaces the time.
    bool sunStart = startTimeStr.find(':') == std::string::npos;
    bool sunEnd = endTimeStr.find(':') == std::string::npos;
    if (sunStart)
        GetTimeFromSun(start, startTimeStr, startTimeOffset, startHour, startMinute, startSecond);
    if (sunEnd)
        GetTimeFromSun(end, endTimeStr, endTimeOffset, endHour, endMinute, endSecond);
    if (end < start) {
        // the window runs past midnight: the end is on the next day
        end = dayAt(dayOffset + 1, endHour, endMinute, endSecond);
        // The sun's times differ from day to day, so the end is computed again for the new date.
        if (sunEnd)
            GetTimeFromSun(end, endTimeStr, endTimeOffset, endHour, endMinute, endSecond);
    }
    // A window still running is kept. Only the start is held against the date range, so one that
    // begins on the last date may run past midnight into the next. Both tests use the times before
    // the shift.
    if (WallClock::Now() > end || !DateInRange(start, startDate, endDate))
        return;
    applyTimeDelta(start, end, timeDelta, threshold);
    appendWindows(start, end);
}
