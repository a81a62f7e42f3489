// What the scheduler reports (status record, schedule listing, texts) and its two commands.
#include <gtest/gtest.h>

#include <string>

#include "Player.h"
#include "ScheduleFixture.h"
#include "TestSupport.h"
#include "WallClock.h"
#include "commands/CommandManager.h"
#include "settings.h"

namespace {

// Starting from an explicit array makes an empty list come out as [] and not as null, which
// matters for Entries({}), the empty schedule used further down.
Json::Value Entries(std::initializer_list<Json::Value> entries) {
    Json::Value a(Json::arrayValue);
    for (const auto& e : entries)
        a.append(e);
    return a;
}

// python's own strftime of a moment in the same zone
std::string pythonStrftime(const std::string& format, time_t t) {
    // The format travels to python in a file, so its percent signs, spaces and quotes never pass
    // through the shell. The moment goes as plain decimal seconds, and the zone is set for the
    // child process itself.
    TempDir dir;
    WriteWholeFile(dir.file("f"), format);
    return RunCapture("TZ=Europe/Berlin python3 -c 'import sys,time; "
                      "sys.stdout.write(time.strftime(open(sys.argv[1]).read(), time.localtime(int(sys.argv[2]))))' " +
                      dir.file("f") + " " + std::to_string((long long)t));
}

// Runs a command by its registered name, the way a user's command arrives. The caller owns the
// result and has to look at both its error flag and its text: some refusals below come back as
// plain text with the flag unset.
std::unique_ptr<Command::Result> run(const std::string& name, const std::vector<std::string>& args = {}) {
    return CommandManager::INSTANCE.run(name, args);
}

// Codes 0 to 6 are single days counted from Sunday, 7 to 15 are named sets, and 16 and -1 lie just
// outside that range. Bit 0x10000 turns the code into a mask whose days run downwards from 0x4000
// for Sunday to 0x100 for Saturday. So 0x2000, 0x800 and 0x200 give Monday, Wednesday and Friday,
// and a mask without days still prints seven dashes.
TEST(SchedulerDayText, NamesEveryDayCode) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {{0, "Sunday"},
                 {6, "Saturday"},
                 {7, "Everyday"},
                 {8, "Weekdays"},
                 {9, "Weekends"},
                 {10, "Mon/Wed/Fri"},
                 {11, "Tues-Thurs"},
                 {12, "Sun-Thurs"},
                 {13, "Fri/Sat"},
                 {14, "Odd Days"},
                 {15, "Even Days"},
                 {16, "Error"},
                 {-1, "Error"},
                 {0x10000 | 0x4000 | 0x100, "Mask: S-----S"},
                 {0x10000 | 0x2000 | 0x800 | 0x200, "Mask: -M-W-F-"},
                 {0x10000, "Mask: -------"}};
    for (const Case& c : cases)
        EXPECT_EQ(Scheduler::GetDayTextFromDayIndex(c.code), c.text) << c.code;
}

using SchedulerStatus = SchedulerFixture;

TEST_F(SchedulerStatus, NextPlaylistTextsUseTheUsersFormats) {
    SetSetting("DateFormat", "%Y-%m-%d");
    SetSetting("TimeFormat", "%H:%M");
    // Day code 5 is Friday, so from Wednesday 4 June the next start is 6 June at 20:30.
    WriteSchedule(Entries({PlaylistEntry("A", "20:30:00", "21:00:00", 5)}));
    Start(LocalTime(2025, 6, 4, 10, 0, 0)); // Wednesday
    EXPECT_EQ(sched->GetNextPlaylistName(), "A");
    EXPECT_EQ(sched->GetNextPlaylistStartStr(), "2025-06-06 @ 20:30 - (Friday)");
    Json::Value info = sched->GetInfo();
    EXPECT_EQ(info["enabled"], 1);
    EXPECT_EQ(info["status"], "idle");
    // While idle the member is absent altogether, not present and empty, so readers have to test
    // for it.
    EXPECT_FALSE(info.isMember("currentPlaylist"));
    EXPECT_EQ(info["nextPlaylist"]["playlistName"], "A");
    EXPECT_EQ(info["nextPlaylist"]["scheduledStartTime"].asInt64(), LocalTime(2025, 6, 6, 20, 30, 0));
    EXPECT_EQ(info["nextPlaylist"]["scheduledStartTimeStr"], "2025-06-06 @ 20:30 - (Friday)");

    // There is no new Start between this change and the next text, so the formats have to be read
    // at each call and not kept from construction.
    SetSetting("TimeFormat", std::string(300, 'x')); // does not fit: empty rather than cut
    EXPECT_EQ(sched->GetNextPlaylistStartStr(), " - (Friday)");

    // The scheduler took its entries from the file when it was built, so an emptied schedule needs
    // another Start to show.
    WriteSchedule(Entries({}));
    Start(LocalTime(2025, 6, 4, 10, 0, 0));
    EXPECT_EQ(sched->GetNextPlaylistName(), "No playlist scheduled.");
    EXPECT_EQ(sched->GetNextPlaylistStartStr(), "");
}

TEST_F(SchedulerStatus, InfoOfAScheduledPlaylistFormatsEveryTimeLikePython) {
    SetSetting("DateFormat", "%a %d %b %Y");
    SetSetting("TimeFormat", "%I:%M:%S %p");
    time_t t = LocalTime(2025, 10, 26, 1, 30, 0); // the day summer time ends
    // The hour from 02:00 to 03:00 happens twice on this date, so the window from 01:00 to 04:00
    // lasts four real hours. Code that subtracts clock readings instead of time_t values fails
    // here.
    WriteSchedule(Entries({PlaylistEntry("A", "01:00:00", "04:00:00")}));
    // The window has been open for half an hour by now, so the playlist begins inside it and its
    // scheduled start stays at 01:00.
    Start(t - 1);
    Tick(t);
    Json::Value info = sched->GetInfo();
    EXPECT_EQ(info["status"], "playing");
    const Json::Value& current = info["currentPlaylist"];
    std::string format = "%a %d %b %Y @ %I:%M:%S %p";
    // Each text is compared with the number beside it in the same record, so this loop proves the
    // formatting only. The values of the current time and of the scheduled start and end are
    // pinned separately below.
    for (const char* key :
         {"currentTime", "scheduledStartTime", "actualStartTime", "scheduledEndTime", "actualEndTime"})
        EXPECT_EQ(current[std::string(key) + "Str"].asString(), pythonStrftime(format, (time_t)current[key].asInt64()))
            << key;
    EXPECT_EQ(current["currentTime"].asInt64(), t);
    EXPECT_EQ(current["scheduledStartTime"].asInt64(), LocalTime(2025, 10, 26, 1, 0, 0));
    EXPECT_EQ(current["scheduledEndTime"].asInt64(), LocalTime(2025, 10, 26, 4, 0, 0));
    // From 01:30 summer time to 04:00 winter time is three and a half hours, 12600 seconds. The
    // clock faces alone would suggest 9000.
    EXPECT_EQ(current["secondsRemaining"].asInt(), (int)(LocalTime(2025, 10, 26, 4, 0, 0) - t));
    EXPECT_EQ(current["stopTypeStr"], "Graceful");
    EXPECT_EQ(current["playlistName"], "A");

    auto extended = run("Extend Schedule", {"600"});
    EXPECT_FALSE(extended->isError());
    EXPECT_EQ(extended->get(), "Schedule Updated");
    // The extension shows at once, without a tick in between: 12600 + 600 = 13200 seconds.
    EXPECT_EQ(sched->GetInfo()["currentPlaylist"]["secondsRemaining"].asInt(),
              (int)(LocalTime(2025, 10, 26, 4, 0, 0) - t) + 600);
}

TEST_F(SchedulerStatus, AHandStartedPlaylistIsManual) {
    Start(LocalTime(2025, 6, 4, 10, 0, 0));
    Player::INSTANCE.StartPlaylist("A", 0);
    Json::Value info = sched->GetInfo();
    EXPECT_EQ(info["status"], "manual");
    // The whole member list is compared, so a manual playlist must report nothing but its name. It
    // has no scheduled times to give, and a field added to this record breaks the test on purpose.
    EXPECT_EQ(info["currentPlaylist"].getMemberNames(), std::vector<std::string>({"playlistName"}));
    EXPECT_EQ(info["currentPlaylist"]["playlistName"], "A");
}

TEST_F(SchedulerStatus, ScheduleListsEntriesTheRunningPlaylistAndPendingItems) {
    time_t t = LocalTime(2025, 6, 4, 10, 0, 0);
    // A command entry has an empty playlist name and the same start and end. The mask 0x800 is
    // Wednesday, the day of the test, as is day code 3 of the playlist entry.
    Json::Value command = PlaylistEntry("", "12:00:00", "12:00:00", 0x10000 | 0x800);
    command["command"] = "Mark";
    command["args"].append("noon");
    // Written as the number 1 but expected as a boolean among the items below. jsoncpp values of
    // different types are unequal, so the listing has to convert it.
    command["multisyncCommand"] = 1;
    command["multisyncHosts"] = "192.168.1.20";
    WriteSchedule(Entries({PlaylistEntry("A", "09:00:00", "11:00:00", 3), command}));
    Start(t);
    // At 10:00 the window that opened at 09:00 is still open, so this call starts A without
    // waiting for a tick.
    sched->CheckIfShouldBePlayingNow(0, -1);
    Json::Value s = sched->GetSchedule();
    EXPECT_EQ(s["enabled"], 1);
    ASSERT_EQ(s["entries"].size(), 2u);
    EXPECT_EQ(s["entries"][0]["id"], 0);
    EXPECT_EQ(s["entries"][0]["type"], "playlist");
    EXPECT_EQ(s["entries"][0]["dayStr"], "Wednesday");
    EXPECT_EQ(s["entries"][1]["type"], "command");
    EXPECT_EQ(s["entries"][1]["dayStr"], "Mask: ---W---");
    EXPECT_EQ(s["entries"][1]["args"][0], "noon");
    // The running playlist comes first, shown as a "Start Playlist" command with its name as
    // argument, and the pending occurrences follow.
    ASSERT_EQ(s["items"].size(), 2u);
    const Json::Value& running = s["items"][0];
    EXPECT_EQ(running["command"], "Start Playlist");
    EXPECT_EQ(running["args"], Entries({"A"}));
    EXPECT_EQ(running["id"], 0);
    EXPECT_EQ(running["startTime"].asInt64(), LocalTime(2025, 6, 4, 9, 0, 0));
    EXPECT_EQ(running["endTime"].asInt64(), LocalTime(2025, 6, 4, 11, 0, 0));
    const Json::Value& pending = s["items"][1];
    EXPECT_EQ(pending["command"], "Mark");
    // The priority is the entry's place in the file counted from 0, so the second entry has 1.
    EXPECT_EQ(pending["priority"], 1);
    EXPECT_EQ(pending["startTime"], pending["endTime"]);
    EXPECT_EQ(pending["multisyncCommand"], true);
    EXPECT_EQ(pending["multisyncHosts"], "192.168.1.20");
}

TEST_F(SchedulerStatus, ADisabledSchedulerReportsSoAndStartsNothing) {
    SetSetting("DisableScheduler", 1);
    WriteSchedule(Entries({PlaylistEntry("A", "09:00:00", "11:00:00")}));
    time_t t = LocalTime(2025, 6, 4, 10, 0, 0);
    Start(t);
    // Both ways into a start are tried inside an open window, the direct check and the tick, and
    // neither may touch the player.
    sched->CheckIfShouldBePlayingNow(0, -1);
    Tick(t + 1);
    EXPECT_EQ(Player::INSTANCE.GetStatus(), PLAYLIST_IDLE);
    EXPECT_EQ(sched->GetNextPlaylistName(), "Scheduler is disabled.");
    EXPECT_EQ(sched->GetNextPlaylistStartStr(), "");
    EXPECT_EQ(sched->GetInfo()["enabled"], 0);
    // Disabling stops the playing but not the reading: the entries are still loaded and listed.
    EXPECT_EQ(sched->GetSchedule()["entries"].size(), 1u);
    // 7 is neither of the usual flag values, so any write to the output argument shows. With
    // nothing to play, the caller's value must stay as it was.
    int repeat = 7;
    EXPECT_EQ(sched->GetPlaylistThatShouldBePlaying(repeat), "");
    EXPECT_EQ(repeat, 7);
}

TEST_F(SchedulerStatus, StartNextScheduledItemStartsItNow) {
    time_t t = LocalTime(2025, 6, 4, 10, 0, 0);
    Start(t);
    auto none = run("Start Next Scheduled Item");
    EXPECT_FALSE(none->isError());
    // Having nothing to start is an ordinary answer and not an error, so callers have to read the
    // text.
    EXPECT_EQ(none->get(), "Unable to start next scheduled item");

    Json::Value b = PlaylistEntry("B", "18:00:00", "19:00:00");
    b["stopType"] = 1;
    WriteSchedule(Entries({b}));
    // Builds the scheduler again so that it picks up the entry just written.
    Start(t);
    Player::INSTANCE.StartPlaylist("A", 0);
    auto started = run("Start Next Scheduled Item");
    EXPECT_EQ(started->get(), "Next scheduled item started");
    EXPECT_EQ(Player::INSTANCE.GetPlaylistName(), "B");
    EXPECT_TRUE(Player::INSTANCE.WasScheduled());
    EXPECT_EQ(Player::INSTANCE.origStartTime, t);
    // The end stays at the scheduled 19:00. Starting eight hours early makes the run longer and
    // does not shift the window.
    EXPECT_EQ(Player::INSTANCE.stopTime, LocalTime(2025, 6, 4, 19, 0, 0));
    EXPECT_EQ(Player::INSTANCE.GetStopMethod(), 1);
    // at its start the occurrence is found playing and settled
    Tick(LocalTime(2025, 6, 4, 18, 0, 0));
    EXPECT_EQ(Player::INSTANCE.origStartTime, t);
}

TEST_F(SchedulerStatus, ExtendScheduleChecksItsArgumentsAndMovesComingItems) {
    time_t t = LocalTime(2025, 6, 4, 10, 0, 0);
    // All three are for Wednesday. A is running at 10:00, B starts 1800 seconds from now and Low
    // 7200 seconds from now, one on each side of the 3600 given below.
    WriteSchedule(Entries({PlaylistEntry("A", "09:00:00", "11:00:00", 3), PlaylistEntry("B", "10:30:00", "10:45:00", 3),
                           PlaylistEntry("Low", "12:00:00", "13:00:00", 3)}));
    Start(t);
    auto idle = run("Extend Schedule", {"600"});
    EXPECT_FALSE(idle->isError());
    // Without a running playlist there is nothing to extend, which is reported as text and not as
    // an error.
    EXPECT_EQ(idle->get(), "Error extending Schedule");

    sched->CheckIfShouldBePlayingNow(0, -1);
    time_t stop = Player::INSTANCE.stopTime;
    // A null text means that only the error flag is checked. A bad second argument spoils a good
    // first one, and 99999999999 is a number that does not fit a 32-bit int, whose largest value
    // is 2147483647.
    struct Bad {
        std::vector<std::string> args;
        const char* text;
    } bad[] = {{{}, "Command needs at least 1 argument, found 0"},
               {{"abc"}, nullptr},
               {{"600", "soon"}, nullptr},
               {{"99999999999"}, nullptr}};
    for (const Bad& b : bad) {
        auto r = run("Extend Schedule", b.args);
        EXPECT_TRUE(r->isError()) << r->get();
        if (b.text) {
            EXPECT_EQ(r->get(), b.text);
        }
        // A rejected command must leave the running playlist's end alone, so this is checked after
        // each bad call and not once at the end.
        EXPECT_EQ(Player::INSTANCE.stopTime, stop);
    }
    // This number parses well but is refused as an extension, with the same text as when idle.
    EXPECT_EQ(run("Extend Schedule", {"50000"})->get(), "Error extending Schedule");

    // A leading space, a plus sign and trailing words are accepted around the number. The second
    // argument limits which coming starts move along: B, 1800 seconds ahead, falls within 3600 and
    // moves by 600, while Low stays.
    auto r = run("Extend Schedule", {" +600 seconds", "3600"});
    EXPECT_EQ(r->get(), "Schedule Updated");
    EXPECT_EQ(Player::INSTANCE.stopTime, stop + 600);
    // The pending list is read after another tick, so the shift has to survive the scheduler's
    // regular work.
    Tick(t + 1);
    std::vector<std::string> pending = Pending();
    ASSERT_EQ(pending.size(), 3u);
    EXPECT_EQ(pending[1], "2025-06-04 10:40:00 B");   // starts within the hour: moved
    EXPECT_EQ(pending[2], "2025-06-04 12:00:00 Low"); // later: not
}

} // namespace
