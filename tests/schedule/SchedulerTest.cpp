// The scheduler over the real player: expansion of entries into occurrences, the tick, starts, take-overs,
// countdown presets and resuming after a restart, all on the injected clock.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "Player.h"
#include "ScheduleFixture.h"
#include "TestSupport.h"
#include "WallClock.h"
#include "commands/CommandManager.h"
#include "jsonutils.h"
#include "settings.h"

namespace {

using Strings = std::vector<std::string>;

// Builds the array by hand so that no entries give an empty array instead of null.
Json::Value Entries(std::initializer_list<Json::Value> entries) {
    Json::Value a(Json::arrayValue);
    for (const auto& e : entries)
        a.append(e);
    return a;
}

// The empty playlist name and equal start and end make this a command entry. It is due every day,
// since PlaylistEntry's default day code is 7. The argument comes back in "Mark(arg)", which is
// how the tests tell one run from another.
Json::Value CommandEntry(const std::string& at, const std::string& arg) {
    Json::Value e = PlaylistEntry("", at, at);
    e["command"] = "Mark";
    e["args"].append(arg);
    return e;
}

// Takes the entry by value, so it can wrap an entry in the middle of a list and leaves the
// caller's own copy unchanged.
Json::Value Stopping(Json::Value entry, int stopType) {
    entry["stopType"] = stopType;
    return entry;
}

using SchedulerExpansion = SchedulerFixture;

TEST_F(SchedulerExpansion, ScheduleDistanceDecidesHowManyWeeksAhead) {
    // Day code 8 means weekdays, so from Wednesday 4 June this week still holds the 4th to the
    // 6th, and the next one the 9th to the 13th.
    WriteSchedule(Entries({PlaylistEntry("A", "18:00:00", "22:00:00", 8)}));
    time_t wednesday = LocalTime(2025, 6, 4, 10, 0, 0);
    const Strings thisWeek = {"2025-06-04 18:00:00 A", "2025-06-05 18:00:00 A", "2025-06-06 18:00:00 A"};
    Strings twoWeeks = thisWeek;
    for (int d = 9; d <= 13; d++)
        twoWeeks.push_back("2025-06-" + std::string(d < 10 ? "0" : "") + std::to_string(d) + " 18:00:00 A");
    // Only a distance of 7 brings in the second week. 6 gives the same list as 0, so the distance
    // counts in whole weeks, and the current week is there even at 0.
    for (auto [distance, expected] :
         std::vector<std::pair<int, Strings>>{{7, twoWeeks}, {6, thisWeek}, {0, thisWeek}}) {
        // Has to be set before Start, because the occurrences are worked out with the value found
        // then.
        SetSetting("ScheduleDistance", distance);
        Start(wednesday);
        EXPECT_EQ(Pending(), expected) << "ScheduleDistance " << distance;
    }
}

TEST_F(SchedulerExpansion, OvernightWindowsOfSaturdayReachIntoSunday) {
    WriteSchedule(
        Entries({PlaylistEntry("A", "22:00:00", "02:00:00", 8), PlaylistEntry("B", "22:00:00", "02:00:00", 7)}));
    // At 01:00 on Sunday, Saturday's window from 22:00 to 02:00 still has an hour to go, though it
    // began in the previous calendar week. Expansion that begins with the current Sunday would
    // miss it.
    Start(LocalTime(2025, 6, 8, 1, 0, 0)); // Sunday
    Strings pending = Pending();
    ASSERT_FALSE(pending.empty());
    EXPECT_EQ(pending[0], "2025-06-07 22:00:00 B"); // Everyday includes last Saturday, Weekdays does not
    EXPECT_EQ(pending[1], "2025-06-08 22:00:00 B");
    // Both entries start at 22:00 on Monday, and A comes first because it is first in the file.
    EXPECT_EQ(pending[2], "2025-06-09 22:00:00 A");
    Tick(LocalTime(2025, 6, 8, 1, 0, 1));
    EXPECT_EQ(Player::INSTANCE.GetPlaylistName(), "B");
    // The stop time is 02:00 of this same Sunday, the end of the window that began on Saturday,
    // and not the end of the one that begins tonight.
    EXPECT_EQ(Player::INSTANCE.stopTime, LocalTime(2025, 6, 8, 2, 0, 0));
}

TEST_F(SchedulerExpansion, OddAndEvenDaysCountCalendarDaysInSummerTime) {
    // 2025-07-15 is day 4383 since 2013-07-15: odd, also in the first hour after midnight in summer time
    SetSetting("ScheduleDistance", 7);
    // Codes 14 and 15 are odd and even days. With one entry for each, every date belongs to
    // exactly one of them, so a wrong parity swaps the names in the list.
    Json::Value odd = PlaylistEntry("A", "20:00:00", "21:00:00", 14);
    Json::Value even = PlaylistEntry("B", "20:00:00", "21:00:00", 15);
    WriteSchedule(Entries({odd, even}));
    // 00:30 in Berlin is 22:30 UTC on the 14th. A count taken from the UTC date would give 4382,
    // which is even, and put B first.
    Start(LocalTime(2025, 7, 15, 0, 30, 0));
    Strings pending = Pending();
    ASSERT_GE(pending.size(), 2u);
    EXPECT_EQ(pending[0], "2025-07-15 20:00:00 A");
    EXPECT_EQ(pending[1], "2025-07-16 20:00:00 B");
    // in winter as well
    Start(LocalTime(2025, 1, 14, 0, 30, 0)); // day 4201
    pending = Pending();
    ASSERT_GE(pending.size(), 2u);
    EXPECT_EQ(pending[0], "2025-01-14 20:00:00 A");
    EXPECT_EQ(pending[1], "2025-01-15 20:00:00 B");
}

using SchedulerTick = SchedulerFixture;

TEST_F(SchedulerTick, CommandsRunOnceInTheirSecondAndNeverLateButASkippedOneIsLogged) {
    time_t t = LocalTime(2025, 6, 4, 10, 0, 0);
    // Three commands for three cases: one due in the very second the scheduler is built, one whose
    // second is ticked twice, and one whose second is never ticked.
    WriteSchedule(Entries({CommandEntry("10:00:00", "construction second"), CommandEntry("10:00:02", "on time"),
                           CommandEntry("10:00:04", "skipped")}));
    LogCapture log;
    Start(t);
    Tick(t); // the construction's second: nothing runs
    Tick(t + 1);
    Tick(t + 2);
    Tick(t + 2);
    Tick(t + 3);
    Tick(t + 5); // the tick of 10:00:04 never came
    // Scheduled commands run on their own threads, so the recorded calls are complete only after
    // this wait.
    sched->FinishCommands(5000);
    EXPECT_EQ(mark->Calls(), Strings({"Mark(on time)"}));
    // All of today's occurrences are gone from the list, also the two that never ran, so the first
    // one left is tomorrow's.
    EXPECT_EQ(Pending()[0], "2025-06-05 10:00:00 Mark");
    EXPECT_NE(log.Text().find("Skipped scheduled command 'Mark' of 2025-06-04 10:00:04: no check fell in its second\n"),
              std::string::npos);
    // A command that did run must not be reported as skipped as well.
    EXPECT_EQ(log.Text().find("of 2025-06-04 10:00:02"), std::string::npos);
}

TEST_F(SchedulerTick, CommandsRunWhileThePlayerIsBusyAndPlaylistsWaitForALaterTurn) {
    time_t t = LocalTime(2025, 6, 4, 10, 0, 0);
    WriteSchedule(Entries({CommandEntry("10:00:01", "busy player"), PlaylistEntry("A", "10:00:01", "11:00:00")}));
    Start(t);
    // One promise tells the test that the other thread has the player's lock, the other tells that
    // thread to let go. Without the first, the ticks could come before the lock is taken and prove
    // nothing.
    std::promise<void> held, release;
    // The lock is recursive and would let its own thread straight through, so it has to be held on
    // a different thread from the ticks.
    auto holder = std::async(std::launch::async, [&] {
        std::lock_guard<std::recursive_timed_mutex> lock(Player::INSTANCE.Lock());
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    auto ticks = std::async(std::launch::async, [&] {
        Tick(t + 1);
        Tick(t + 2);
    });
    // The result is kept and checked only after the release. A fatal check here would leave the
    // function while the holder still waits, and the destructor of a future from std::async would
    // then block forever.
    bool waited = ticks.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
    sched->FinishCommands(5000);
    // Copied before the lock is released, so it holds only what ran while the player was busy.
    std::vector<std::string> whileBusy = mark->Calls();
    release.set_value();
    holder.wait();
    ticks.wait();
    EXPECT_FALSE(waited);
    EXPECT_EQ(whileBusy, Strings({"Mark(busy player)"}));
    // Two ticks have passed since the playlist became due, yet it has not started: with the player
    // busy, a tick moves on without waiting and leaves the playlist pending.
    EXPECT_EQ(Player::INSTANCE.GetStatus(), PLAYLIST_IDLE);
    Tick(t + 2); // the next turn, still in that second
    EXPECT_EQ(Player::INSTANCE.GetPlaylistName(), "A");
    sched->FinishCommands(5000);
    // The extra tick that started the playlist must not run the command a second time.
    EXPECT_EQ(mark->Calls(), Strings({"Mark(busy player)"}));
}

TEST_F(SchedulerTick, APlaylistWhoseWindowPassesUnstartedIsLogged) {
    time_t t = LocalTime(2025, 6, 4, 10, 0, 0);
    // The window is one second long, so a single tick that finds the player busy is enough to lose
    // it.
    WriteSchedule(Entries({PlaylistEntry("A", "10:00:01", "10:00:02")}));
    Start(t);
    LogCapture log;
    {
        std::lock_guard<std::recursive_timed_mutex> busy(Player::INSTANCE.Lock());
        // The tick needs a thread of its own, since the recursive lock would admit this one.
        // Waiting here with the lock held also means that the test hangs if a tick ever waits for
        // the player.
        std::async(std::launch::async, [&] { Tick(t + 1); }).wait();
    }
    // The player is free again, but the end is exclusive: at 10:00:02 the window is already over,
    // so nothing starts and the loss is logged.
    Tick(t + 2);
    EXPECT_EQ(Player::INSTANCE.GetStatus(), PLAYLIST_IDLE);
    EXPECT_NE(log.Text().find("Skipped scheduled playlist 'A' of 2025-06-04 10:00:01 to 2025-06-04 10:00:02: its "
                              "window passed before it could start\n"),
              std::string::npos)
        << log.Text();
}

TEST_F(SchedulerTick, ReloadsOnADateChangeAndAClockJumpOverFiveSeconds) {
    WriteSchedule(Entries({PlaylistEntry("A", "18:00:00", "19:00:00")}));
    time_t t = LocalTime(2025, 6, 4, 10, 0, 0);
    Start(t);
    // The file changes behind the scheduler's back, and the number of listed entries then tells
    // whether a tick has read it again.
    WriteSchedule(Entries({PlaylistEntry("A", "18:00:00", "19:00:00"), PlaylistEntry("B", "20:00:00", "21:00:00")}));
    Tick(t + 1);
    // The gap is measured from the previous tick: from t + 1 to t + 6 is five seconds and still
    // counts as normal, while from t + 6 to t + 12 is six and reloads.
    Tick(t + 6); // five seconds on
    EXPECT_EQ(sched->GetSchedule()["entries"].size(), 1u);
    Tick(t + 12); // six
    EXPECT_EQ(sched->GetSchedule()["entries"].size(), 2u);
    Tick(t + 6); // back in time
    // Written only after the step back, so the next tick, one second on, has no reason to reload
    // and must keep the two entries.
    WriteSchedule(Entries({PlaylistEntry("A", "18:00:00", "19:00:00")}));
    Tick(t + 7);
    EXPECT_EQ(sched->GetSchedule()["entries"].size(), 2u);

    time_t late = LocalTime(2025, 6, 4, 23, 59, 58);
    // The jump to the evening reloads by itself and picks up the file with one entry. That gives
    // the midnight case a known start.
    Tick(late);
    EXPECT_EQ(sched->GetSchedule()["entries"].size(), 1u);
    WriteSchedule(Entries({PlaylistEntry("A", "18:00:00", "19:00:00"), PlaylistEntry("B", "20:00:00", "21:00:00")}));
    Tick(late + 1);
    EXPECT_EQ(sched->GetSchedule()["entries"].size(), 1u);
    // Only one second after the last tick, so the change of date alone causes this reload.
    Tick(late + 2); // midnight
    EXPECT_EQ(sched->GetSchedule()["entries"].size(), 2u);
    EXPECT_EQ(Pending()[0], "2025-06-05 18:00:00 A");
}

TEST_F(SchedulerTick, AMissingPlaylistDropsItsEntryWithAWarningUntilItExists) {
    WriteSchedule(Entries({PlaylistEntry("Missing", "18:00:00", "19:00:00")}));
    time_t t = LocalTime(2025, 6, 4, 10, 0, 0);
    Start(t);
    // The entry stays in the file but is left out of the loaded schedule as long as its playlist
    // does not exist.
    EXPECT_EQ(sched->GetSchedule()["entries"].size(), 0u);
    WritePlaylist("Missing", 1);
    // Asks for the reload; the tick after it comes before the entries are counted. One second has
    // passed, so the clock rule would not have read the file again.
    sched->ReloadScheduleFile();
    Tick(t + 1);
    EXPECT_EQ(sched->GetSchedule()["entries"].size(), 1u);
}

TEST_F(SchedulerTick, MissingDatesAreWrittenBackToTheFile) {
    Json::Value entry = PlaylistEntry("A", "18:00:00", "19:00:00");
    entry.removeMember("startDate");
    entry.removeMember("endDate");
    // The second element is not even an object. Rewriting the file must keep it, and in its place,
    // so that the user's data is not lost.
    WriteSchedule(Entries({entry, Json::Value("not an entry")}));
    Start(LocalTime(2025, 6, 4, 10, 0, 0));
    Json::Value saved;
    // Fatal on failure, since the checks below make sense only for a file that was read. Building
    // the scheduler is enough to have the dates written.
    ASSERT_TRUE(LoadJsonFromString(ReadWholeFile(getQLXMediaDir("/config/schedule.json")), saved));
    EXPECT_EQ(saved[0]["startDate"], "2019-01-01");
    EXPECT_EQ(saved[0]["endDate"], "2099-12-31");
    EXPECT_EQ(saved[0]["playlist"], "A");
    EXPECT_EQ(saved[1], "not an entry");
}

using SchedulerPlaylists = SchedulerFixture;

TEST_F(SchedulerPlaylists, AHigherPriorityEntryTakesOverAndTheInterruptedOneReturns) {
    time_t t = LocalTime(2025, 6, 4, 10, 0, 0);
    // Short comes first in the file and so outranks Low, which is already playing when Short
    // starts ten seconds later.
    WriteSchedule(Entries(
        {PlaylistEntry("Short", "10:00:10", "10:30:00"), Stopping(PlaylistEntry("Low", "10:00:00", "11:00:00"), 1)}));
    Start(t - 1);
    Tick(t);
    EXPECT_EQ(Player::INSTANCE.GetPlaylistName(), "Low");
    // The priority is the place in the file, and the lower number wins.
    EXPECT_EQ(Player::INSTANCE.priority, 1);
    Tick(t + 10);
    EXPECT_EQ(Player::INSTANCE.GetPlaylistName(), "Short");
    EXPECT_EQ(Player::INSTANCE.priority, 0);
    // Short has ended long before 10:30, but Low's window is open until 11:00, so the check brings
    // Low back.
    PlayToEndThenCheck();
    EXPECT_EQ(Player::INSTANCE.GetStatus(), PLAYLIST_PLAYING);
    EXPECT_EQ(Player::INSTANCE.GetPlaylistName(), "Low");
    // The interrupted playlist keeps its first start time. The return counts as the same
    // occurrence and not as a new one.
    EXPECT_EQ(Player::INSTANCE.origStartTime, t);
    EXPECT_EQ(Player::INSTANCE.stopTime, LocalTime(2025, 6, 4, 11, 0, 0));
}

TEST_F(SchedulerPlaylists, EntriesStartingTogetherPlayInEntryOrder) {
    time_t t = LocalTime(2025, 6, 4, 10, 0, 0);
    WriteSchedule(
        Entries({PlaylistEntry("Short", "10:00:00", "10:30:00"), PlaylistEntry("Low", "10:00:00", "11:00:00")}));
    Start(t - 1);
    Tick(t);
    EXPECT_EQ(Player::INSTANCE.GetPlaylistName(), "Short");
    // Low's window is open too and it has not played yet, but a further tick must not let it push
    // out the entry ranked above it.
    Tick(t + 1);
    EXPECT_EQ(Player::INSTANCE.GetPlaylistName(), "Short");
    PlayToEndThenCheck();
    EXPECT_EQ(Player::INSTANCE.GetPlaylistName(), "Low");
    EXPECT_EQ(Player::INSTANCE.GetScheduleEntry(), 1);
}

TEST_F(SchedulerPlaylists, AHandStartedPlaylistGivesWayButAForcedStopIsNotUndone) {
    time_t t = LocalTime(2025, 6, 4, 10, 0, 0);
    Json::Value low = PlaylistEntry("Low", "10:00:00", "11:00:00");
    // With repeat set and the window open until 11:00, a stop that did not hold would show at once
    // as a restart.
    low["repeat"] = 1;
    WriteSchedule(Entries({low}));
    Start(t - 1);
    Player::INSTANCE.StartPlaylist("A", 0);
    Tick(t);
    EXPECT_EQ(Player::INSTANCE.GetPlaylistName(), "Low");
    EXPECT_TRUE(Player::INSTANCE.WasScheduled());

    // The argument matters: after StopNow(0), in the restart test below, the same check starts the
    // playlist again, while after StopNow(1) neither the check nor a tick may do so.
    Player::INSTANCE.StopNow(1);
    sched->CheckIfShouldBePlayingNow(1, -1);
    Tick(t + 1);
    EXPECT_EQ(Player::INSTANCE.GetStatus(), PLAYLIST_IDLE);
}

TEST_F(SchedulerPlaylists, CountdownPresetsFireBelowAThousandSeconds) {
    Json::Value presets;
    for (int d : {900, 7, 1200}) {
        char name[40];
        // Preset names carry the seconds padded to three digits: 7 becomes 007, while 1200 keeps
        // its four digits and is there to show that it never fires.
        snprintf(name, sizeof(name), "PLAYLIST_START_TMINUS_%03d", d);
        Json::Value p;
        p["name"] = name;
        p["command"] = "Mark";
        p["args"].append("%PLAYLIST_NAME% " + std::to_string(d));
        presets["commands"].append(p);
    }
    WriteWholeFile(getQLXMediaDir("/config/commandPresets.json"), SaveJsonToString(presets, ""));
    CommandManager::INSTANCE.LoadPresets();
    time_t t = LocalTime(2025, 6, 4, 10, 0, 0);
    WriteSchedule(Entries({PlaylistEntry("A", "10:00:00", "11:00:00")}));
    Start(t - 2400);
    // Each second with a preset has a neighbour without one. The larger gaps between ticks also
    // reload the schedule, and the countdown has to survive that.
    for (int d : {1200, 1199, 900, 899, 8, 7, 6})
        Tick(t - d);
    // The presets are removed before the check and loaded again, so that they do not stay in the
    // shared command manager for later tests.
    std::filesystem::remove(getQLXMediaDir("/config/commandPresets.json"));
    CommandManager::INSTANCE.LoadPresets();
    EXPECT_EQ(mark->Calls(), Strings({"Mark(A 900)", "Mark(A 7)"}));
}

TEST_F(SchedulerPlaylists, ARestartResumesAtItsPositionOnce) {
    time_t t = LocalTime(2025, 6, 4, 10, 0, 0);
    WriteSchedule(Entries({PlaylistEntry("Long", "09:00:00", "11:00:00")}));
    SetSetting("restarted", 1);
    SetSetting("resumePlaylist", "Long");
    // The stored position counts from 0 and GetPosition from 1, so 2 here is 3 below.
    SetSetting("resumePosition", 2);
    Start(t);
    sched->CheckIfShouldBePlayingNow(0, -1);
    EXPECT_EQ(Player::INSTANCE.GetPlaylistName(), "Long");
    EXPECT_EQ(Player::INSTANCE.GetPosition(), 3);
    // Both settings are cleared as soon as they are used, so a later start cannot resume again.
    // The default of -1 tells a stored 0 from a missing setting.
    EXPECT_EQ(getSetting("resumePlaylist"), "");
    EXPECT_EQ(getSettingInt("resumePosition", -1), 0);
    Player::INSTANCE.StopNow(0);
    sched->CheckIfShouldBePlayingNow(1, -1);
    // The same playlist in the same window now begins at its first item.
    EXPECT_EQ(Player::INSTANCE.GetPosition(), 1);
}

TEST_F(SchedulerPlaylists, ACommandUnderThePlayersLockAndTheTickNeverWaitForEachOther) {
    time_t t = LocalTime(2025, 6, 4, 10, 0, 0);
    Json::Value next;
    next["name"] = "Next";
    next["leadIn"] = Json::Value(Json::arrayValue);
    next["leadOut"] = Json::Value(Json::arrayValue);
    Json::Value entry;
    entry["type"] = "command";
    // This playlist's only item calls back into the scheduler, so one thread goes from the player
    // to the scheduler while the tick goes from the scheduler to the player. If each held its own
    // lock while waiting for the other's, both would stop.
    entry["command"] = "Start Next Scheduled Item";
    next["mainPlaylist"].append(entry);
    WriteWholeFile(getQLXMediaDir("/playlists/Next.json"), SaveJsonToString(next, ""));
    SetSetting("ScheduleDistance", 7);
    // A is open now and B comes later, so the ticker has something to start and the command has a
    // next item to find.
    WriteSchedule(Entries({PlaylistEntry("A", "09:00:00", "11:00:00"), PlaylistEntry("B", "18:00:00", "19:00:00")}));
    Start(t);
    std::atomic<bool> stop{false};
    auto starter = std::async(std::launch::async, [&] {
        while (!stop)
            Player::INSTANCE.StartPlaylist("Next", 0);
    });
    auto ticker = std::async(std::launch::async, [&] {
        for (int i = 1; i <= 300; i++) {
            WallClock::Set(t + i);
            sched->ScheduleProc();
            sched->CheckIfShouldBePlayingNow(1, -1);
        }
    });
    if (ticker.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        fprintf(stderr, "the scheduler and the player wait for each other\n");
        // Returning would not help: the destructors of the two futures would wait for the stuck
        // threads. Aborting ends the test run with the message above.
        std::abort();
    }
    // The starter loops until told, so the flag has to be set before waiting for it.
    stop = true;
    starter.wait();
}

TEST_F(SchedulerPlaylists, ShutdownWaitsForScheduledCommands) {
    struct Slow : Command {
        Slow() : Command("Slow") {}
        std::unique_ptr<Result> run(const std::vector<std::string>&) override {
            // Long enough that the command is still running when the tick returns. The flag is set
            // only after the sleep, so it proves that FinishCommands waited.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            done = true;
            return std::make_unique<Result>("slow");
        }
        // Atomic because the command's own thread writes it and the test's thread reads it.
        std::atomic<bool> done{false};
    } slow;
    CommandManager::INSTANCE.addCommand(&slow);
    Json::Value e = CommandEntry("10:00:01", "");
    e["command"] = "Slow";
    WriteSchedule(Entries({e}));
    time_t t = LocalTime(2025, 6, 4, 10, 0, 0);
    Start(t);
    Tick(t + 1);
    sched->FinishCommands(5000);
    EXPECT_TRUE(slow.done);
    // The manager was given a pointer to a local object, so it has to be taken out before the
    // function ends. The check above is not fatal, so this line is reached even when it fails.
    CommandManager::INSTANCE.removeCommand(&slow);
}

} // namespace
