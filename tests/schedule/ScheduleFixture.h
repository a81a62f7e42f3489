#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "Scheduler.h"
#include "commands/Command.h"

// Local time zone for the life of the object; the previous one comes back afterwards.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone);
    ~ZoneScope();

private:
    std::string m_previous;
    bool m_hadPrevious;
};

// The wall clock fixed at a moment for the life of the object.
class ClockScope {
public:
    explicit ClockScope(time_t when);
    ~ClockScope();
};

time_t LocalTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// "YYYY-MM-DD HH:MM:SS" in local time.
std::string LocalText(time_t t);

// A schedule file entry with the members every entry needs.
Json::Value PlaylistEntry(const std::string& playlist, const std::string& start, const std::string& end, int day = 7);

// Records its runs as "Mark(arg,...)"; scheduled commands run it on their own threads.
class MarkCommand : public Command {
public:
    MarkCommand() : Command("Mark") {}
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
    std::vector<std::string> Calls();

private:
    std::mutex m_lock;
    std::vector<std::string> m_calls;
};

// A scheduler over the throwaway installation's media folder, the player, playlists of pauses and a "Mark" command,
// in Berlin's time zone on the injected clock.
class SchedulerFixture : public ::testing::Test {
protected:
    SchedulerFixture() : zone("Europe/Berlin") {}
    void SetUp() override;
    void TearDown() override;

    static void WritePlaylist(const std::string& name, double pauseSeconds, int pauses = 1);
    static void WriteSchedule(const Json::Value& entries);
    // Builds the scheduler at this moment.
    void Start(time_t now);
    // One main-loop tick at this moment.
    void Tick(time_t now);
    // Plays until the playlist ends, then asks the scheduler what should play, as the main loop does.
    void PlayToEndThenCheck();
    // The pending occurrences as "local start time playlist-or-command".
    std::vector<std::string> Pending();

    ZoneScope zone;
    std::unique_ptr<MarkCommand> mark;
    std::unique_ptr<Scheduler> sched;
};
