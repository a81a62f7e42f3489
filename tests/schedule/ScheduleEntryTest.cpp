// Schedule entries: reading them, the windows of a day under real time zones (daylight saving changes included),
// sun-relative times and holidays.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include <json/json.h>

#include "ScheduleEntry.h"
#include "ScheduleFixture.h"
#include "SunRise.h"
#include "WallClock.h"
#include "jsonutils.h"
#include "settings.h"

namespace {

// A parse failure is reported but doesn't stop the test, so the caller goes on with whatever the
// value holds; the streamed text shows which literal was bad.
Json::Value parse(const std::string& text) {
    Json::Value v;
    EXPECT_TRUE(LoadJsonFromString(text, v)) << text;
    return v;
}

// The windows of today for an entry read from JSON, as local texts "start - end".
std::vector<std::string> windowsToday(Json::Value json) {
    // The entry is loaded from the by-value copy, because LoadFromJson writes missing dates back
    // into its argument and the caller's JSON should stay as it was.
    ScheduleEntry e;
    EXPECT_TRUE(e.LoadFromJson(json));
    time_t now = WallClock::Now();
    struct tm tm;
    // The weekday comes from the wall clock read in the current TZ, so a ZoneScope and a
    // ClockScope must be in place before the call for the result to be predictable.
    localtime_r(&now, &tm);
    int delta = 0;
    // A zero delta with a zero expiry asks for the windows without any time shift.
    e.pushStartEndTimes(tm.tm_wday, delta, 0);
    std::vector<std::string> out;
    // Each text is 19 characters of start, 3 of separator and 19 of end. Tests cut it by position,
    // so the end begins at index 22, and changing the format breaks them.
    for (const auto& [s, t] : e.startEndTimes)
        out.push_back(LocalText(s) + " - " + LocalText(t));
    return out;
}

// Code 1 sets the plain repeat flag. Larger codes are minutes times one hundred, divided as whole
// numbers: 500 gives 5 minutes or 300 seconds, 150 gives 1 minute or 60 seconds. A negative code
// gives neither the flag nor an interval.
TEST(ScheduleEntry, RepeatCodesGiveTheFlagOrTheInterval) {
    struct Case {
        int code;
        bool repeat;
        int interval;
    } cases[] = {{0, false, 0},    {1, true, 0},       {500, false, 300},
                 {150, false, 60}, {1500, false, 900}, {-500, false, 0}};
    for (const Case& c : cases) {
        Json::Value json = PlaylistEntry("A", "18:00:00", "19:00:00");
        json["repeat"] = c.code;
        ScheduleEntry e;
        ASSERT_TRUE(e.LoadFromJson(json));
        EXPECT_EQ(e.repeat, c.repeat) << c.code;
        EXPECT_EQ(e.repeatInterval, c.interval) << c.code;
        // The single code read from "repeat" goes out as two members, a flag of 0 or 1 and the
        // interval in seconds, so 500 comes back as 0 and 300.
        Json::Value out = e.GetJson();
        EXPECT_EQ(out["repeat"].asInt(), c.repeat ? 1 : 0) << c.code;
        EXPECT_EQ(out["repeatInterval"].asInt(), c.interval) << c.code;
    }
}

// The input leaves out the dates and writes its times unevenly, to show that GetJson fills in the
// default start date and pads "7:5" to "07:05:00".
TEST(ScheduleEntry, GetJsonListsCommandEntriesAndClockTexts) {
    Json::Value json = parse(R"({"enabled": true, "playlist": "", "command": "Volume Set", "args": ["50"],
        "multisyncCommand": 1, "multisyncHosts": "10.0.0.2", "day": 9, "startTime": "7:5", "endTime": "7:05:00",
        "repeat": 0, "stopType": 2})");
    ScheduleEntry e;
    ASSERT_TRUE(e.LoadFromJson(json));
    Json::Value out = e.GetJson();
    // JSON comparison also compares the types: "enabled" is read as true but must go out as the
    // integer 1, while "multisyncCommand" is read as 1 and must go out as a boolean.
    EXPECT_EQ(out["enabled"], 1);
    EXPECT_EQ(out["command"], "Volume Set");
    EXPECT_EQ(out["args"][0], "50");
    EXPECT_EQ(out["multisyncCommand"], true);
    EXPECT_EQ(out["multisyncHosts"], "10.0.0.2");
    EXPECT_EQ(out["day"], 9);
    EXPECT_EQ(out["startTime"], "07:05:00");
    EXPECT_EQ(out["stopTypeStr"], "Graceful Loop");
    EXPECT_EQ(out["startDate"], "2019-01-01");
    // texts that do not fit two digits stay whole
    e.startHour = 123456;
    // The text is built from the numeric fields at the time of the call, so changing startHour
    // after loading shows up here.
    EXPECT_EQ(e.GetJson()["startTime"], "123456:05:00");
}

// An exception leaving LoadFromJson would fail the test as well, so a wrong type has to be turned
// into a false result inside it.
TEST(ScheduleEntry, WrongOrMissingMembersRejectTheEntryWithoutThrowing) {
    const char* bad[] = {
        R"({"enabled": "yes"})",       R"({"day": []})",           R"({"playlist": 5})",
        R"({"args": {"a": 1}})",       R"({"repeat": "often"})",   R"({"stopType": {}})",
        R"({"startTime": 1800})",      R"({"endTime": ""})",       R"({"sequence": "maybe"})",
        R"({"startTimeOffset": [1]})", R"({"multisyncHosts": 1})",
    };
    for (const char* member : bad) {
        Json::Value json = PlaylistEntry("A", "18:00:00", "19:00:00");
        // Only one member of an otherwise valid entry is replaced, so a rejection can come from
        // nothing but that member.
        MergeJsonValues(json, parse(member));
        ScheduleEntry e;
        EXPECT_FALSE(e.LoadFromJson(json)) << member;
    }
    // An array at the top level is refused too, before any member could be looked up by name.
    Json::Value notObject = parse("[1, 2]");
    ScheduleEntry e;
    EXPECT_FALSE(e.LoadFromJson(notObject));
    Json::Value missing = PlaylistEntry("A", "18:00:00", "19:00:00");
    // A missing end time rejects the entry, unlike a missing date, which gets a default.
    missing.removeMember("endTime");
    EXPECT_FALSE(e.LoadFromJson(missing));

    // numbers written as texts, and booleans, are read
    Json::Value texts = PlaylistEntry("A", "18:00:00", "19:00:00");
    // The conversion is lenient only where the text is a number: "3" and "-30" load here, while
    // "often" and "yes" are rejected above.
    MergeJsonValues(texts, parse(R"({"day": "3", "enabled": true, "startTimeOffset": "-30", "stopType": 7})"));
    ScheduleEntry t;
    ASSERT_TRUE(t.LoadFromJson(texts));
    EXPECT_EQ(t.dayIndex, 3);
    EXPECT_TRUE(t.enabled);
    EXPECT_EQ(t.startTimeOffset, -30);
    EXPECT_EQ(t.stopType, 0); // an unknown stop type stops gracefully, as its text says
}

TEST(ScheduleEntry, MissingDatesAreWrittenIntoTheEntryAndHolidaysResolve) {
    Json::Value json = PlaylistEntry("A", "18:00:00", "19:00:00");
    json.removeMember("startDate");
    json["endDate"] = "";
    ScheduleEntry e;
    ASSERT_TRUE(e.LoadFromJson(json));
    // The defaults are checked in the caller's JSON, not just in the entry: LoadFromJson takes it
    // by reference and replaces both an absent date and an empty one.
    EXPECT_EQ(json["startDate"], "2019-01-01");
    EXPECT_EQ(json["endDate"], "2099-12-31");
    // Dates are held as year * 10000 + month * 100 + day, so 2019-01-01 becomes 20190101 and two
    // dates compare as plain integers.
    EXPECT_EQ(e.startDate, 20190101);
    EXPECT_EQ(e.endDate, 20991231);

    // A holiday without a year keeps only month * 100 + day, so 25 December is 1225. The names
    // resolve through the Global.json that the test environment writes. An unknown name such as
    // "BoxingDay" falls back to the default start date, and the entry still loads.
    struct Case {
        const char* text;
        int date;
        const char* dateStr;
    } cases[] = {{"ChristmasDay", 1225, "ChristmasDay"},
                 {"NewYearsDay", 101, "NewYearsDay"},
                 {"1ChristmasDay", 20190101, "20190101"}, // a leading digit is never a holiday name
                 {"BoxingDay", 20190101, "20190101"},
                 {"Boxing Day", 0, "Boxing Day"}, // ten characters read as a date, and a bad one
                 {"2024-07-04", 20240704, "2024-07-04"}};
    for (const Case& c : cases) {
        Json::Value j = PlaylistEntry("A", "18:00:00", "19:00:00");
        j["startDate"] = c.text;
        ScheduleEntry h;
        ASSERT_TRUE(h.LoadFromJson(j));
        EXPECT_EQ(h.startDate, c.date) << c.text;
        EXPECT_EQ(h.startDateStr, c.dateStr) << c.text;
    }
}

TEST(ScheduleEntry, ClockTextsWithMissingFieldsReadZero) {
    struct Case {
        const char* text;
        int h, m, s;
    } cases[] = {{"18:30:15", 18, 30, 15}, {"18:30", 18, 30, 0}, {"7", 7, 0, 0}, {"", 0, 0, 0}, {"1:2:3:4", 1, 2, 3}};
    for (const Case& c : cases) {
        // Starting from -1 shows that mapTimeString writes all three fields even when the text
        // lacks them; a field it left alone would stay -1. A fourth field, as in "1:2:3:4", is
        // ignored.
        int h = -1, m = -1, s = -1;
        mapTimeString(c.text, h, m, s);
        EXPECT_EQ(std::vector<int>({h, m, s}), std::vector<int>({c.h, c.m, c.s})) << c.text;
    }
}

TEST(ScheduleEntry, CommaSeparatedLinesRunAtTheirClockTimes) {
    ZoneScope zone("Europe/Berlin");
    // 4 June 2025 is a Wednesday, which is the weekday 3 passed below, and nine in the morning
    // lies before the window, so it isn't dropped as over.
    ClockScope clock(LocalTime(2025, 6, 4, 9, 0, 0));
    ScheduleEntry e;
    // This line ends after the two clock times. Without the repeat flag, the date range and the
    // stop type it is refused rather than filled with defaults.
    EXPECT_FALSE(e.LoadFromString("1,A,7,18,30,0,19,0,0"));
    ASSERT_TRUE(e.LoadFromString("1,A,7,18,30,0,19,0,0,1,2025-06-01,2025-06-30,1"));
    EXPECT_TRUE(e.enabled);
    EXPECT_TRUE(e.repeat);
    EXPECT_EQ(e.startDate, 20250601);
    EXPECT_EQ(e.stopType, 1);
    EXPECT_EQ(e.startTimeStr, "18:30:00");
    int delta = 0;
    // The plain repeat flag doesn't split the window: one entry with the flag set gives one
    // window, unlike an interval.
    e.pushStartEndTimes(3, delta, 0);
    ASSERT_EQ(e.startEndTimes.size(), 1u);
    EXPECT_EQ(LocalText(e.startEndTimes[0].first), "2025-06-04 18:30:00");
    EXPECT_EQ(LocalText(e.startEndTimes[0].second), "2025-06-04 19:00:00");
}

// One clock setting with one entry and the exact windows expected from it; an empty list means
// that nothing is left to run that day. The repeat member is the code as stored in JSON, not
// seconds.
struct WindowCase {
    const char* zone;
    int y, mo, d, h; // the clock
    const char* start;
    const char* end;
    int repeat;
    std::vector<std::string> windows;
};

// Ends are found by clock time, not by adding a fixed length to the start. From 22:00 on 29 March
// to 04:00 in Berlin only five hours pass, so adding six hours would end the window at 05:00.
TEST(ScheduleEntry, WindowsKeepWallClockTimesThroughDaylightSavingChanges) {
    // Repeats cut the window into pieces that each end one second before the next begins: code
    // 1500 is 900 seconds, so 18:00 to 19:00 gives four. Code 36000 is six hours, so a window cut
    // to one day gives four as well. An end earlier than the start falls on the next day.
    const WindowCase cases[] = {
        {"Europe/Berlin",
         2025,
         6,
         4,
         9,
         "18:00:00",
         "19:00:00",
         1500,
         {"2025-06-04 18:00:00 - 2025-06-04 18:14:59", "2025-06-04 18:15:00 - 2025-06-04 18:29:59",
          "2025-06-04 18:30:00 - 2025-06-04 18:44:59", "2025-06-04 18:45:00 - 2025-06-04 18:59:59"}},
        {"Europe/Berlin", 2025, 6, 4, 9, "22:00:00", "02:00:00", 0, {"2025-06-04 22:00:00 - 2025-06-05 02:00:00"}},
        {"Europe/Berlin", 2025, 6, 4, 20, "18:00:00", "19:00:00", 0, {}}, // over
        // clock fields past the day: the window is cut to a day, so its repeats end
        {"Europe/Berlin",
         2025,
         6,
         4,
         9,
         "23:00:00",
         "99999:00:00",
         36000,
         {"2025-06-04 23:00:00 - 2025-06-05 04:59:59", "2025-06-05 05:00:00 - 2025-06-05 10:59:59",
          "2025-06-05 11:00:00 - 2025-06-05 16:59:59", "2025-06-05 17:00:00 - 2025-06-05 22:59:59"}},
        // spring forward: 02:00 becomes 03:00
        {"Europe/Berlin", 2025, 3, 29, 9, "22:00:00", "04:00:00", 0, {"2025-03-29 22:00:00 - 2025-03-30 04:00:00"}},
        {"Europe/Berlin", 2025, 3, 30, 1, "20:00:00", "21:00:00", 0, {"2025-03-30 20:00:00 - 2025-03-30 21:00:00"}},
        {"Europe/Berlin", 2025, 3, 30, 1, "01:00:00", "05:00:00", 0, {"2025-03-30 01:00:00 - 2025-03-30 05:00:00"}},
        // fall back: 03:00 becomes 02:00
        {"Europe/Berlin", 2025, 10, 25, 9, "22:00:00", "04:00:00", 0, {"2025-10-25 22:00:00 - 2025-10-26 04:00:00"}},
        {"Europe/Berlin", 2025, 10, 26, 1, "20:00:00", "21:00:00", 0, {"2025-10-26 20:00:00 - 2025-10-26 21:00:00"}},
        {"America/New_York", 2025, 3, 8, 9, "23:00:00", "06:00:00", 0, {"2025-03-08 23:00:00 - 2025-03-09 06:00:00"}},
        {"America/New_York",
         2025,
         3,
         9,
         0,
         "19:30:00",
         "20:30:00",
         3000,
         {"2025-03-09 19:30:00 - 2025-03-09 19:59:59", "2025-03-09 20:00:00 - 2025-03-09 20:29:59"}},
        {"America/New_York", 2025, 11, 1, 9, "23:00:00", "06:00:00", 0, {"2025-11-01 23:00:00 - 2025-11-02 06:00:00"}},
        {"America/New_York", 2025, 11, 2, 0, "19:30:00", "20:30:00", 0, {"2025-11-02 19:30:00 - 2025-11-02 20:30:00"}},
    };
    for (const WindowCase& c : cases) {
        // The zone has to be set first, since LocalTime on the next line turns clock fields into
        // an instant using the zone in force at that moment.
        ZoneScope zone(c.zone);
        ClockScope clock(LocalTime(c.y, c.mo, c.d, c.h));
        Json::Value json = PlaylistEntry("A", c.start, c.end);
        json["repeat"] = c.repeat;
        EXPECT_EQ(windowsToday(json), c.windows) << c.zone << " " << LocalText(WallClock::Now()) << " " << c.start;
    }
}

TEST(ScheduleEntry, DateRangeAndTimeShiftApply) {
    ZoneScope zone("Europe/Berlin");
    time_t now = LocalTime(2025, 6, 4, 9, 0, 0);
    ClockScope clock(now);
    Json::Value later = PlaylistEntry("A", "18:00:00", "19:00:00");
    // The range begins tomorrow by the test's clock, so today gets no window although the clock
    // times match.
    later["startDate"] = "2025-06-05";
    EXPECT_TRUE(windowsToday(later).empty());
    Json::Value yearly = PlaylistEntry("A", "18:00:00", "19:00:00");
    // Year 0000 makes the range recur each year: only month and day count, and 4 June lies between
    // 1 and 10 June.
    yearly["startDate"] = "0000-06-01";
    yearly["endDate"] = "0000-06-10";
    EXPECT_EQ(windowsToday(yearly).size(), 1u);

    ScheduleEntry e;
    Json::Value json = PlaylistEntry("A", "10:00:00", "11:00:00");
    ASSERT_TRUE(e.LoadFromJson(json));
    // The shift is in seconds: 600 moves the 10:00 start to 10:10. It reaches times before the
    // limit passed as third argument, here 9:00 plus 7200 seconds, which is 11:00.
    int delta = 600;
    e.pushStartEndTimes(3, delta, now + 7200); // the start before 11:00 moves, the end at 11:00 does not
    ASSERT_EQ(e.startEndTimes.size(), 1u);
    EXPECT_EQ(LocalText(e.startEndTimes[0].first), "2025-06-04 10:10:00");
    EXPECT_EQ(LocalText(e.startEndTimes[0].second), "2025-06-04 11:00:00");
    EXPECT_EQ(delta, 600);
    // The delta is passed by reference and set to zero once its limit lies in the past, so the
    // caller's shift is cleared too. The call appends to the windows already there, which is why
    // the unshifted start is found at index 1.
    e.pushStartEndTimes(3, delta, now - 1); // the shift has expired
    EXPECT_EQ(delta, 0);
    EXPECT_EQ(LocalText(e.startEndTimes[1].first), "2025-06-04 10:00:00");
}

// Local clock time of a sun event on the day of `noon`, moved by offset minutes.
std::string sunClock(double lat, double lon, time_t noon, TwilightType type, bool rise, int offsetMinutes) {
    SunRise sun;
    sun.calculate(lat, lon, noon, type);
    // The offset is in minutes and the sun times are in epoch seconds, so -30 takes away 1800
    // seconds.
    time_t t = (rise ? sun.riseTime : sun.setTime) + offsetMinutes * 60;
    return LocalText(t);
}

// Longitude counts east as positive: Berlin is 13.405 and New York -74.01.
struct SunCase {
    const char* zone;
    double lat, lon;
    int y, mo, d;
};

// Four of the five dates are days on which the clocks change, where taking the sun time as a fixed
// number of minutes after midnight would be an hour off.
TEST(ScheduleEntry, SunTimesAreLocalClockTimesEvenOnDaylightSavingDays) {
    const SunCase cases[] = {
        {"Europe/Berlin", 52.52, 13.405, 2025, 6, 4},     {"Europe/Berlin", 52.52, 13.405, 2025, 3, 30},
        {"Europe/Berlin", 52.52, 13.405, 2025, 10, 26},   {"America/New_York", 40.71, -74.01, 2025, 3, 9},
        {"America/New_York", 40.71, -74.01, 2025, 11, 2},
    };
    for (const SunCase& c : cases) {
        ZoneScope zone(c.zone);
        // The entry takes its location from the settings, as text, so these must be written before
        // the windows are computed.
        SetSetting("Latitude", std::to_string(c.lat));
        SetSetting("Longitude", std::to_string(c.lon));
        time_t noon = LocalTime(c.y, c.mo, c.d, 12);
        // Half past midnight lies before the clock change of these days, so the sun events fall on
        // its other side, and they are all still ahead.
        ClockScope clock(LocalTime(c.y, c.mo, c.d, 0, 30));
        struct Row {
            const char* start;
            int offset;
            TwilightType type;
            bool rise;
        } rows[] = {{"SunSet", -30, RISE_SET, false},
                    {"SunRise", 45, RISE_SET, true},
                    {"Dusk", 0, CIVIL_TWILIGHT, false},
                    {"Dawn", -10, CIVIL_TWILIGHT, true}};
        for (const Row& r : rows) {
            // The end at 23:30 comes after each of these sun times, which keeps the window within
            // one day.
            Json::Value json = PlaylistEntry("A", r.start, "23:30:00");
            json["startTimeOffset"] = r.offset;
            std::vector<std::string> w = windowsToday(json);
            ASSERT_EQ(w.size(), 1u) << c.zone << " " << r.start;
            // The reference goes straight from the sun calculation to an instant and to local
            // text, without the entry's own steps from clock fields to time.
            std::string expected = sunClock(c.lat, c.lon, noon, r.type, r.rise, r.offset);
            // seconds are kept only to the hundredth of a minute
            EXPECT_EQ(w[0].substr(0, 16), expected.substr(0, 16))
                << c.zone << " " << r.start << " on " << c.mo << "/" << c.d;
        }
    }
}

// An offset that carries a sun time out of its day is dropped for a fixed hour: 08:00 for sunrise,
// 20:00 for sunset. An early June sunrise in Berlin less ten hours falls on the day before, and
// sunset plus ten hours on the day after.
TEST(ScheduleEntry, SunTimesFallBackOutsideTheDayAndEndsMayRunPastMidnight) {
    ZoneScope zone("Europe/Berlin");
    SetSetting("Latitude", "52.52");
    SetSetting("Longitude", "13.405");
    // The clock must stand before 01:30, or the window of the "sunset" case would no longer begin
    // in the future.
    ClockScope clock(LocalTime(2025, 6, 4, 0, 30));
    struct Case {
        const char* start;
        int offset;
        const char* end;
        const char* startText;
        const char* endDay;
    } cases[] = {
        {"SunRise", -600, "23:00:00", "2025-06-04 08:00:00", "2025-06-04"},
        {"SunSet", 600, "23:00:00", "2025-06-04 20:00:00", "2025-06-04"},
        {"sunset", 90, "23:00:00", "2025-06-04 01:30:00", "2025-06-04"}, // not a sun name: minutes after midnight
        {"SunSet", 0, "01:00:00", nullptr, "2025-06-05"},
    };
    for (const Case& c : cases) {
        Json::Value json = PlaylistEntry("A", c.start, c.end);
        json["startTimeOffset"] = c.offset;
        std::vector<std::string> w = windowsToday(json);
        ASSERT_EQ(w.size(), 1u) << c.start;
        // The last case begins at the real sunset, which has no round value to write down, so only
        // the day of its end is checked.
        if (c.startText) {
            EXPECT_EQ(w[0].substr(0, 19), c.startText) << c.start;
        }
        EXPECT_EQ(w[0].substr(22, 10), c.endDay) << c.start;
    }

    // a sun end before the start belongs to the next day and is computed for that day
    Json::Value overnight = PlaylistEntry("A", "22:00:00", "SunRise");
    std::vector<std::string> w = windowsToday(overnight);
    ASSERT_EQ(w.size(), 1u);
    // Sunrise shifts a little from day to day, so the reference is taken at noon of 5 June, the
    // day on which the window ends.
    EXPECT_EQ(w[0].substr(22, 16), sunClock(52.52, 13.405, LocalTime(2025, 6, 5, 12), RISE_SET, true, 0).substr(0, 16));
}

// Easter by Gauss's method with its corrections, an independent reference for the Meeus/Jones/Butcher rule.
void gaussEaster(int year, int& month, int& day) {
    // For 2024: a = 10, b = 0, c = 1, then M = 24 and N = 5, so d = 214 % 30 = 4 and e = 33 % 7 =
    // 5. That makes 22 + 4 + 5 = 31, or 31 March.
    int a = year % 19, b = year % 4, c = year % 7;
    int k = year / 100;
    int p = (13 + 8 * k) / 25;
    int q = k / 4;
    int M = (15 - p + k - q) % 30;
    int N = (4 + k - q) % 7;
    int d = (19 * a + M) % 30;
    int e = (2 * b + 4 * c + 6 * d + N) % 7;
    int days = 22 + d + e; // in March, may run into April
    // The two exceptions pull a result that is a week too late back into range. For 1981, d = 29
    // and e = 6 give 57, which would be 26 April; 50 gives 19 April.
    if (d == 29 && e == 6)
        days = 50;
    else if (d == 28 && e == 6 && (11 * M + 11) % 30 < 19)
        days = 49;
    month = days > 31 ? 4 : 3;
    day = days > 31 ? days - 31 : days;
}

// Counts in UTC, where a day always has 86400 seconds, so no clock change can shift the date. The
// year is dropped to match the recurring form of holiday dates: 31 March 2024 with offset -2
// becomes "0000-03-29".
std::string moved(int year, int month, int day, int offset) {
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    time_t t = timegm(&tm) + (time_t)offset * 86400;
    gmtime_r(&t, &tm);
    char buf[32];
    snprintf(buf, sizeof(buf), "0000-%02d-%02d", tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

TEST(ScheduleEntry, EasterAndItsOffsetsFrom1900To2100) {
    ZoneScope zone("America/New_York");
    for (int year = 1900; year <= 2100; year++) {
        int m = 0, d = 0, rm = 0, rd = 0;
        ScheduleEntry::CalculateEaster(year, m, d);
        gaussEaster(year, rm, rd);
        ASSERT_EQ(std::make_pair(m, d), std::make_pair(rm, rd)) << year;
        // On 10 January the Easter of that year is still to come, so the rule has to pick the same
        // year as the reference.
        ClockScope clock(LocalTime(year, 1, 10, 12));
        for (int offset : {-2, 0, 1, 39, 49}) {
            // The raw text stops right after "offset": so that the number can be put in; the two
            // braces added at the end close "calc" and the rule.
            Json::Value rule = parse(R"({"calc": {"type": "easter", "offset": )" + std::to_string(offset) + "}}");
            ScheduleEntry e;
            EXPECT_EQ(e.DateFromLocaleHoliday(rule), moved(year, m, d, offset)) << year << " " << offset;
        }
    }
    // late in the year the coming Easter counts
    ClockScope clock(LocalTime(2024, 11, 15, 12));
    Json::Value rule = parse(R"({"calc": {"type": "easter", "offset": 0}})");
    ScheduleEntry e;
    // Easter 2024 was on 31 March, so by 15 November the rule moves on to 20 April 2025.
    EXPECT_EQ(e.DateFromLocaleHoliday(rule), "0000-04-20");
}

TEST(ScheduleEntry, WeekdayRulesCountFromEitherEndOfTheMonth) {
    ZoneScope zone("Europe/Berlin");
    // Weekdays count from Sunday as 0. "head" counts weeks from the first match in the month and
    // "tail" from the last. The offset is added in days afterwards and may leave the year: the
    // first Sunday of 2021 is 3 January, and seven days less gives 27 December. An unknown type or
    // an absent or impossible month gives "0000-00-00".
    struct Case {
        int year, month; // the clock
        const char* rule;
        const char* date;
    } cases[] = {
        {2021, 1, R"({"type": "tail", "week": 1, "dow": 1, "month": 5})", "0000-05-31"}, // 31 May 2021 is a Monday
        {2021, 1, R"({"type": "head", "week": 1, "dow": 1, "month": 2})", "0000-02-01"}, // February starts on Monday
        {2021, 1, R"({"type": "head", "week": 2, "dow": 1, "month": 2})", "0000-02-08"},
        {2021, 1, R"({"type": "head", "week": 4, "dow": 4, "month": 11})", "0000-11-25"}, // Thanksgiving
        {2021, 1, R"({"type": "head", "week": 5, "dow": 1, "month": 5})", "0000-05-31"},
        {2021, 1, R"({"type": "head", "week": 6, "dow": 1, "month": 5})", "0000-06-07"}, // carried past the month
        {2021, 1, R"({"type": "head", "week": 1, "dow": 0, "month": 1, "offset": -7})", "0000-12-27"},
        {2021, 1, R"({"type": "tail", "week": 1, "dow": 5, "month": 12, "offset": 3})", "0000-01-03"},
        {2024, 1, R"({"type": "tail", "week": 1, "dow": 4, "month": 2})", "0000-02-29"}, // leap year
        {2023, 1, R"({"type": "tail", "week": 1, "dow": 4, "month": 2})", "0000-02-23"},
        {2021, 7, R"({"type": "tail", "week": 1, "dow": 1, "month": 5})", "0000-05-30"}, // next year's May
        {2021, 1, R"({"type": "head", "week": 1, "dow": 1, "month": 13})", "0000-00-00"},
        {2021, 1, R"({"type": "tail", "week": 1, "dow": 1})", "0000-00-00"},
        {2021, 1, R"({"type": "lunar", "week": 1, "dow": 1, "month": 5})", "0000-00-00"},
        {2021, 1, R"({"type": "head", "week": 2147483647, "dow": -2147483648, "month": 5, "offset": -2147483648})",
         nullptr},
    };
    for (const Case& c : cases) {
        ClockScope clock(LocalTime(c.year, c.month, 15, 12));
        Json::Value holiday;
        holiday["calc"] = parse(c.rule);
        ScheduleEntry e;
        std::string date = e.DateFromLocaleHoliday(holiday);
        if (c.date) {
            EXPECT_EQ(date, c.date) << c.rule;
        } else {
            // With numbers at the limits of int no particular date is expected, only a result that
            // still has the ten characters of a date.
            EXPECT_EQ(date.size(), 10u) << c.rule;
        }
    }
    Json::Value fixed = parse(R"({"year": 2025, "month": 7, "day": 4})");
    ScheduleEntry e;
    EXPECT_EQ(e.DateFromLocaleHoliday(fixed), "2025-07-04");
    // No ClockScope is alive here, so month and day depend on the current year and only the
    // recurring prefix can be checked.
    EXPECT_EQ(e.CheckHoliday("MemorialDay").substr(0, 5), "0000-");
}

} // namespace
