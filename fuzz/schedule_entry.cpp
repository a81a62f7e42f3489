// A schedule file as JSON: {"entries": [schedule entries], "holidays": [locale holidays], "latitude": text,
// "longitude": text}, or a comma-separated schedule line. Every entry is read, written back and expanded over three
// weeks on a fixed clock in a time zone with daylight saving; every holiday rule is resolved.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include <json/json.h>

#include "LocaleHolder.h"
#include "ScheduleEntry.h"
#include "WallClock.h"
#include "jsonutils.h"
#include "log.h"
#include "settings.h"

namespace {

Json::Value input;

const Json::Value& member(const char* key) {
    static const Json::Value none;
    return input.isObject() && input.isMember(key) ? input[key] : none;
}

void setUp() {
    static bool done = [] {
        SetLogFile("/dev/null", false);
        QLXLogger::INSTANCE.SetAllLevel(LOG_EXCESS);
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        WallClock::Set(1743296400); // 2025-03-30 03:00 CEST, an hour after summer time began
        return true;
    }();
    (void)done;
}

void expand(ScheduleEntry& entry) {
    entry.GetJson();
    int delta = (int)(entry.startTimeOffset % 7200);
    for (int day = -1; day < 21; day++)
        entry.pushStartEndTimes(day, delta, WallClock::Now() + 3600);
}

} // namespace

// Stand-ins: the locale and the settings come from the input.
Json::Value LocaleHolder::GetLocale() {
    Json::Value locale;
    locale["holidays"] = member("holidays");
    return locale;
}

std::string getSetting(const char* key, const char* defaultValue) {
    std::string k = key;
    const Json::Value& v = member(k == "Latitude" ? "latitude" : (k == "Longitude" ? "longitude" : ""));
    return v.isString() ? v.asString() : defaultValue;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setUp();
    std::string text(reinterpret_cast<const char*>(data), size);
    // read as the scheduler reads its file
    if (!LoadJsonFromString(text, input)) {
        ScheduleEntry entry;
        if (entry.LoadFromString(text))
            expand(entry);
        return 0;
    }
    Json::Value entries = member("entries");
    if (entries.isArray()) {
        for (Json::Value& e : entries) {
            ScheduleEntry entry;
            if (entry.LoadFromJson(e))
                expand(entry);
        }
    }
    Json::Value holidays = member("holidays");
    if (holidays.isArray()) {
        for (Json::Value& h : holidays) {
            ScheduleEntry entry;
            entry.DateFromLocaleHoliday(h);
        }
    }
    return 0;
}
