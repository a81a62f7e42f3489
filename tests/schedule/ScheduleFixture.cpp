/*
 * Gives the schedule tests a controlled world: a temporary locale, a chosen time zone and clock,
 * and playlists and a schedule written as files. The scope classes change process-wide state and
 * undo it when they end. The fixture sets up the shared player and command manager once, then
 * builds a new scheduler in Start, which must come before Tick, Pending or PlayToEndThenCheck.
 * TearDown clears what the tests left in the singletons, files and settings, since later tests run
 * in the same process.
 */
#include "ScheduleFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "TestSupport.h"
#include "WallClock.h"
#include "settings.h"

namespace {

// The locale holidays live under the fixed system path, here inside a temporary root.
class LocaleRoot : public testing::Environment {
public:
    void SetUp() override {
        std::string root = getQLXMediaDir("/root");
        std::string dir = root + "/opt/qlx/etc/locale";
        std::filesystem::create_directories(dir);
        // The first two holidays have fixed dates, and year 0 makes them recur; the other two are
        // worked out from their "calc" rule. Tests look them up by shortName.
        WriteWholeFile(dir + "/Global.json", R"({"name": "Global", "holidays": [
            {"name": "Christmas Day", "shortName": "ChristmasDay", "year": 0, "month": 12, "day": 25},
            {"name": "New Year's Day", "shortName": "NewYearsDay", "year": 0, "month": 1, "day": 1},
            {"name": "Good Friday", "shortName": "GoodFriday", "calc": {"type": "easter", "offset": -2}},
            {"name": "Memorial Day", "shortName": "MemorialDay",
             "calc": {"type": "tail", "week": 1, "dow": 1, "month": 5, "offset": 0}}]})");
        setenv("QLX_ROOT", root.c_str(), 1);
    }
};

// Registered during static initialisation, so it is in place before the tests run. GoogleTest owns
// and deletes the object.
[[maybe_unused]] testing::Environment* const localeRoot = testing::AddGlobalTestEnvironment(new LocaleRoot);

} // namespace

ZoneScope::ZoneScope(const char* zone) {
    const char* previous = getenv("TZ");
    // An unset TZ is not the same as an empty one, so the flag records which it was and the
    // destructor can restore it exactly.
    m_hadPrevious = previous != nullptr;
    m_previous = previous ? previous : "";
    setenv("TZ", zone, 1);
    // localtime_r need not look at TZ again by itself, so each change is followed by tzset.
    tzset();
}

ZoneScope::~ZoneScope() {
    if (m_hadPrevious)
        setenv("TZ", m_previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

ClockScope::ClockScope(time_t when) {
    WallClock::Set(when);
}

// Goes back to 0 rather than to the earlier value, so an inner scope also ends the effect of an
// outer one.
ClockScope::~ClockScope() {
    WallClock::Set(0);
}

time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Lets mktime decide whether daylight saving applies. With 0, 18:00 in a Berlin June would be
    // taken as standard time and read back as 19:00.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

std::string LocalText(time_t t) {
    struct tm tm;
    localtime_r(&t, &tm);
    char buf[32];
    strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

Json::Value PlaylistEntry(const std::string& playlist, const std::string& start, const std::string& end, int day) {
    Json::Value e;
    e["enabled"] = 1;
    e["playlist"] = playlist;
    e["day"] = day;
    e["startTime"] = start;
    e["endTime"] = end;
    e["repeat"] = 0;
    e["startDate"] = "2019-01-01";
    e["endDate"] = "2099-12-31";
    e["stopType"] = 0;
    return e;
}

#include <chrono>
#include <thread>

#include "Player.h"
#include "commands/CommandManager.h"
#include "common.h"
#include "jsonutils.h"

std::unique_ptr<Command::Result> MarkCommand::run(const std::vector<std::string>& args) {
    std::string call = "Mark(";
    for (size_t i = 0; i < args.size(); i++)
        call += (i ? "," : "") + args[i];
    // Commands may run on another thread, so the list is locked here, and Calls returns a copy.
    std::lock_guard<std::mutex> lock(m_lock);
    m_calls.push_back(call + ")");
    return std::make_unique<Result>("marked");
}

std::vector<std::string> MarkCommand::Calls() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_calls;
}

void SchedulerFixture::SetUp() {
    // A set playlist pointer shows that the singletons are already initialised.
    if (!playlist) {
        std::filesystem::create_directories(getQLXMediaDir("/config"));
        Player::INSTANCE.Init();
        CommandManager::INSTANCE.Init();
    }
    mark = std::make_unique<MarkCommand>();
    // The manager gets a raw pointer while the fixture keeps ownership, so TearDown removes the
    // command before it is destroyed.
    CommandManager::INSTANCE.addCommand(mark.get());
    std::filesystem::create_directories(getQLXMediaDir("/playlists"));
    for (const char* name : {"A", "B", "Low", "Top"})
        WritePlaylist(name, 30);
    WritePlaylist("Short", 0.05);
    WritePlaylist("Long", 30, 4);
    WriteSchedule(Json::Value(Json::arrayValue));
}

void SchedulerFixture::TearDown() {
    // Running commands are given time to finish while the scheduler and the mark command still
    // exist.
    if (sched)
        sched->FinishCommands(5000);
    // Cleared first, so the global never points to a destroyed scheduler.
    scheduler = nullptr;
    sched.reset();
    Player::INSTANCE.StopNow(0);
    Player::INSTANCE.Cleanup();
    CommandManager::INSTANCE.removeCommand(mark.get());
    std::filesystem::remove_all(getQLXMediaDir("/playlists"));
    std::filesystem::remove(getQLXMediaDir("/config/schedule.json"));
    for (const char* key :
         {"ScheduleDistance", "restarted", "resumePlaylist", "DisableScheduler", "DateFormat", "TimeFormat"})
        SetSetting(key, "");
    WallClock::Set(0);
}

void SchedulerFixture::WritePlaylist(const std::string& name, double pauseSeconds, int pauses) {
    Json::Value p;
    p["name"] = name;
    p["repeat"] = 0;
    p["leadIn"] = Json::Value(Json::arrayValue);
    p["leadOut"] = Json::Value(Json::arrayValue);
    for (int i = 0; i < pauses; i++) {
        Json::Value e;
        e["type"] = "pause";
        e["duration"] = pauseSeconds;
        p["mainPlaylist"].append(e);
    }
    WriteWholeFile(getQLXMediaDir("/playlists/") + name + ".json", SaveJsonToString(p, "  "));
}

void SchedulerFixture::WriteSchedule(const Json::Value& entries) {
    WriteWholeFile(getQLXMediaDir("/config/schedule.json"), SaveJsonToString(entries, "  "));
}

void SchedulerFixture::Start(time_t now) {
    WallClock::Set(now);
    // one scheduler at a time: each registers the scheduler's commands
    scheduler = nullptr;
    // Assigning alone would build the new scheduler before destroying the old one.
    sched.reset();
    sched = std::make_unique<Scheduler>();
    scheduler = sched.get();
}

void SchedulerFixture::Tick(time_t now) {
    WallClock::Set(now);
    sched->ScheduleProc();
}

void SchedulerFixture::PlayToEndThenCheck() {
    int64_t end = GetTimeMS() + 5000;
    while (Player::INSTANCE.IsPlaying() && GetTimeMS() < end) {
        Player::INSTANCE.Process();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_FALSE(Player::INSTANCE.IsPlaying());
    Player::INSTANCE.Cleanup();
    int skip = -1;
    {
        // Both fields are read under one lock, so they belong together; it is released before the
        // scheduler is called.
        std::lock_guard<std::recursive_timed_mutex> lock(Player::INSTANCE.Lock());
        if (Player::INSTANCE.forceStopped)
            skip = Player::INSTANCE.GetScheduleEntry();
    }
    sched->CheckIfShouldBePlayingNow(0, skip);
}

std::vector<std::string> SchedulerFixture::Pending() {
    std::vector<std::string> out;
    Json::Value schedule = sched->GetSchedule();
    for (const auto& item : schedule["items"]) {
        // Playlist starts are listed by playlist name, as in "2025-06-04 18:00:00 A", and other
        // commands by their own name.
        std::string what =
            item["command"].asString() == "Start Playlist" ? item["args"][0].asString() : item["command"].asString();
        out.push_back(LocalText((time_t)item["startTime"].asInt64()) + " " + what);
    }
    return out;
}
