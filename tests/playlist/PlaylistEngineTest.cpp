// The playlist engine driven through the player: order of sections, repeat, stops, steps, pause and inserts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#include "PlaylistFixture.h"
#include "TestSupport.h"
#include "common.h"
#include "playlist/PlaylistEntryBase.h"
#include "settings.h"

namespace {

// A Mark entry adds its name to calls when it plays, and a Pause adds nothing, so calls holds the
// order of play. The pauses take real time, which is why the time checks leave some slack.
class PlaylistEngineTest : public PlaylistFixture {
protected:
    // Writes one lead-in, two main and one lead-out entry. Counted from zero over all sections,
    // "in" is 0, "m1" is 1, "m2" is 2 and "out" is 3. The repeat value goes into the file and
    // takes effect when a start passes -1.
    void WriteShow(int repeat = 0) {
        WritePlaylist("show", MakePlaylist("show", Entries({Mark("in")}), Entries({Mark("m1"), Mark("m2")}),
                                           Entries({Mark("out")}), repeat));
    }
};

TEST_F(PlaylistEngineTest, PlaysLeadInMainAndLeadOutInOrderThenIdles) {
    WriteShow();
    // With -1 the repeat setting comes from the file, here 0, so the main section plays once.
    EXPECT_TRUE(Player::INSTANCE.StartPlaylist("show", -1));
    EXPECT_EQ(Player::INSTANCE.GetStatus(), PLAYLIST_PLAYING);
    EXPECT_TRUE(RunUntilIdle());
    EXPECT_EQ(calls, (Calls{"Mark(in)", "Mark(m1)", "Mark(m2)", "Mark(out)"}));
    // The name stays with the player after the run has ended.
    EXPECT_EQ(Player::INSTANCE.GetPlaylistName(), "show");
}

TEST_F(PlaylistEngineTest, StartAndEndPositionsCountOverAllSections) {
    WriteShow();
    // Both positions count from zero and the end is included: 1 to 2 covers m1 and m2 and leaves
    // out the lead-in at 0 and the lead-out at 3.
    Player::INSTANCE.StartPlaylist("show", 0, 1, 2);
    EXPECT_TRUE(RunUntilIdle());
    EXPECT_EQ(calls, (Calls{"Mark(m1)", "Mark(m2)"}));
}

TEST_F(PlaylistEngineTest, RepeatLoopsTheMainSectionUntilStoppedGracefullyThenPlaysLeadOut) {
    WriteShow(1);
    Player::INSTANCE.StartPlaylist("show", -1);
    // How many loops fit into this time depends on the machine, so the checks below look at the
    // first and last call and at the single lead-in, not at the full list.
    RunFor(30);
    ASSERT_TRUE(Player::INSTANCE.IsPlaying());
    // The first argument marks the stop as forced, which forceStopped shows at the end. The second
    // would ask to finish the loop first.
    Player::INSTANCE.StopGracefully(1, 0);
    EXPECT_EQ(Player::INSTANCE.GetStatus(), PLAYLIST_STOPPING_GRACEFULLY);
    EXPECT_TRUE(RunUntilIdle());
    // A single pass gives four calls, so five or more prove that the main section was repeated.
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(calls.front(), "Mark(in)");
    EXPECT_EQ(calls.back(), "Mark(out)");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Mark(in)"), 1);
    EXPECT_TRUE(Player::INSTANCE.forceStopped);
}

TEST_F(PlaylistEngineTest, StopAfterLoopFinishesTheMainSectionFirst) {
    // The leading pause keeps the player in the first entry while the stop is asked for, so m2 and
    // m3 are still to come. With repeat on, only the stop can end the loop.
    WritePlaylist("long", MakePlaylist("long", Entries({}), Entries({Pause(0.05), Mark("m2"), Mark("m3")}),
                                       Entries({Mark("out")}), 1));
    Player::INSTANCE.StartPlaylist("long", -1);
    Player::INSTANCE.StopGracefully(1, 1);
    EXPECT_EQ(Player::INSTANCE.GetStatus(), PLAYLIST_STOPPING_GRACEFULLY_AFTER_LOOP);
    EXPECT_TRUE(RunUntilIdle());
    EXPECT_EQ(calls, (Calls{"Mark(m2)", "Mark(m3)", "Mark(out)"}));
}

TEST_F(PlaylistEngineTest, StopNowReachesIdleAtOnceAndSkipsTheRest) {
    WritePlaylist("p", MakePlaylist("p", Entries({}), Entries({Pause(10), Mark("after")}), Entries({Mark("out")})));
    Player::INSTANCE.StartPlaylist("p", 0);
    Player::INSTANCE.StopNow(1);
    EXPECT_EQ(Player::INSTANCE.GetStatus(), PLAYLIST_IDLE);
    // An idle player has nothing to do in a turn, and Process answers 0.
    EXPECT_EQ(Player::INSTANCE.Process(), 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(Player::INSTANCE.forceStoppedPlaylist, "p");
}

TEST_F(PlaylistEngineTest, NextPrevAndRestartStepThroughEntries) {
    // The two long pauses hold the position still between steps, and the Mark at the end shows
    // when the third entry has been reached.
    WritePlaylist("p", MakePlaylist("p", Entries({}), Entries({Pause(10), Pause(10), Mark("third")}), Entries({})));
    Player::INSTANCE.StartPlaylist("p", 0);
    EXPECT_EQ(Player::INSTANCE.GetPosition(), 1);
    Player::INSTANCE.NextItem();
    EXPECT_EQ(Player::INSTANCE.GetPosition(), 2);
    Player::INSTANCE.RestartItem();
    EXPECT_EQ(Player::INSTANCE.GetPosition(), 2);
    Player::INSTANCE.PrevItem();
    EXPECT_EQ(Player::INSTANCE.GetPosition(), 1);
    // Stepping back from the first entry stays there and doesn't wrap round to the last.
    Player::INSTANCE.PrevItem();
    EXPECT_EQ(Player::INSTANCE.GetPosition(), 1);
    Player::INSTANCE.NextItem();
    Player::INSTANCE.NextItem();
    // Checked before any turn of the loop, so it is NextItem itself that starts the entry it steps
    // to.
    EXPECT_EQ(calls, (Calls{"Mark(third)"}));
    EXPECT_TRUE(RunUntilIdle());
}

TEST_F(PlaylistEngineTest, PauseFreezesThePauseEntryAndResumeGoesOn) {
    WritePlaylist("p", MakePlaylist("p", Entries({}), Entries({Pause(0.2), Mark("after")}), Entries({})));
    Player::INSTANCE.StartPlaylist("p", 0);
    Player::INSTANCE.Pause();
    EXPECT_EQ(Player::INSTANCE.GetStatus(), PLAYLIST_PAUSED);
    // Twice the length of the pause entry. If its clock ran on while paused, the entry would be
    // over by now and "after" would have played.
    RunFor(400);
    EXPECT_TRUE(calls.empty());
    Player::INSTANCE.Resume();
    EXPECT_EQ(Player::INSTANCE.GetStatus(), PLAYLIST_PLAYING);
    int64_t resumed = GetTimeMS();
    EXPECT_TRUE(RunUntilIdle());
    // Nearly all of the 200 ms must still be left after resuming. The limit of 150 allows for the
    // moment that passed before the pause.
    EXPECT_GE(GetTimeMS() - resumed, 150);
    EXPECT_EQ(calls, (Calls{"Mark(after)"}));
}

// The main loop sleeps as long as the player says it may: pauses end on time though the loop turns only when they
// are due, and a paused playlist asks for no turn at all.
TEST_F(PlaylistEngineTest, WaitingAsLongAsThePlayerAsksEndsEveryPauseOnTime) {
    WritePlaylist("p",
                  MakePlaylist("p", Entries({}), Entries({Pause(0.2), Mark("a"), Pause(0.3), Mark("b")}), Entries({})));
    Player::INSTANCE.StartPlaylist("p", 0);
    Player::INSTANCE.Pause();
    EXPECT_EQ(Player::INSTANCE.MsUntilProcess(), PlaylistEntryBase::NO_POLL);
    Player::INSTANCE.Resume();
    int64_t started = GetTimeMS();
    int turns = 0;
    // The five-second limit makes a pause that never ends fail the test instead of hanging it.
    while (Player::INSTANCE.IsPlaying() && GetTimeMS() - started < 5000) {
        Player::INSTANCE.Process();
        turns++;
        int waitMs = Player::INSTANCE.MsUntilProcess();
        // The longest entry lasts 300 ms, so a longer wait would sleep past its end.
        EXPECT_LE(waitMs, 300);
        // The cap keeps a single sleep to one second, whatever wait the player asks for.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(waitMs, 1000)));
    }
    EXPECT_FALSE(Player::INSTANCE.IsPlaying());
    EXPECT_EQ(calls, (Calls{"Mark(a)", "Mark(b)"}));
    // The two pauses add up to 200 + 300 ms, so an earlier finish would mean that one was cut
    // short.
    EXPECT_GE(GetTimeMS() - started, 500);
    // Polling every 10 ms would have taken some fifty turns.
    EXPECT_LT(turns, 20);
}

TEST_F(PlaylistEngineTest, InsertAsNextPlaysAfterTheCurrentEntryThenTheRest) {
    // The short pause keeps the first entry playing while the insert is queued, which makes m2 the
    // entry that has to wait.
    WritePlaylist("main", MakePlaylist("main", Entries({}), Entries({Pause(0.05), Mark("m2")}), Entries({})));
    WritePlaylist("extra", MakePlaylist("extra", Entries({}), Entries({Mark("x1"), Mark("x2")}), Entries({})));
    Player::INSTANCE.StartPlaylist("main", 0);
    // With -1 for both positions the inserted playlist plays from its start to its end.
    Player::INSTANCE.InsertPlaylistAsNext("extra", -1, -1);
    EXPECT_TRUE(RunUntilIdle());
    EXPECT_EQ(calls, (Calls{"Mark(x1)", "Mark(x2)", "Mark(m2)"}));
}

TEST_F(PlaylistEngineTest, InsertImmediatePausesTheCurrentEntryAndResumesIt) {
    WritePlaylist("main", MakePlaylist("main", Entries({}), Entries({Pause(0.3), Mark("m2")}), Entries({})));
    WritePlaylist("extra", MakePlaylist("extra", Entries({}), Entries({Pause(0.3), Mark("x2")}), Entries({})));
    Player::INSTANCE.StartPlaylist("main", 0);
    int64_t start = GetTimeMS();
    Player::INSTANCE.InsertPlaylistImmediate("extra", -1, -1);
    EXPECT_TRUE(RunUntilIdle());
    EXPECT_EQ(calls, (Calls{"Mark(x2)", "Mark(m2)"}));
    // The pauses must follow one another, 300 + 300 ms, with 50 ms of slack. Had the first one run
    // on behind the insert, both would have been over after about 300 ms.
    EXPECT_GE(GetTimeMS() - start, 550); // the interrupted pause went on for its remaining time
}

TEST_F(PlaylistEngineTest, InsertImmediateWhilePausedPlaysTheInsertThenResumesWhereThePauseStopped) {
    WritePlaylist("main", MakePlaylist("main", Entries({}), Entries({Pause(0.4), Mark("m2")}), Entries({})));
    WritePlaylist("extra", MakePlaylist("extra", Entries({}), Entries({Mark("x")}), Entries({})));
    Player::INSTANCE.StartPlaylist("main", 0);
    // Uses up about 100 of the 400 ms, so what is left differs clearly from both the full length
    // and zero.
    RunFor(100);
    Player::INSTANCE.Pause();
    RunFor(300);
    Player::INSTANCE.InsertPlaylistImmediate("extra", -1, -1);
    // Inserting ends the paused state by itself, without a call to Resume.
    EXPECT_EQ(Player::INSTANCE.GetStatus(), PLAYLIST_PLAYING);
    int64_t inserted = GetTimeMS();
    EXPECT_TRUE(RunUntilIdle());
    EXPECT_EQ(calls, (Calls{"Mark(x)", "Mark(m2)"}));
    // About 0.3 s of the pause was left when it was paused; pausing it again would have left none.
    EXPECT_GE(GetTimeMS() - inserted, 200);
}

TEST_F(PlaylistEngineTest, InsertRandomItemPlaysOneMainEntry) {
    WritePlaylist("main", MakePlaylist("main", Entries({}), Entries({Pause(0.05), Mark("m2")}), Entries({})));
    WritePlaylist("pick", MakePlaylist("pick", Entries({Mark("in")}), Entries({Mark("a"), Mark("b"), Mark("c")}),
                                       Entries({Mark("out")})));
    Player::INSTANCE.StartPlaylist("main", 0);
    // Passing -2 as the position asks for a random entry of the main section.
    Player::INSTANCE.InsertPlaylistAsNext("pick", -2, 0);
    EXPECT_TRUE(RunUntilIdle());
    ASSERT_EQ(calls.size(), 2u);
    // The pick varies, so any of the three is right. Together with the size of two this also shows
    // that neither the lead-in nor the lead-out of "pick" was played.
    EXPECT_TRUE(calls[0] == "Mark(a)" || calls[0] == "Mark(b)" || calls[0] == "Mark(c)") << calls[0];
    EXPECT_EQ(calls[1], "Mark(m2)");
}

// The command runs inside the start of its own entry and swaps in another playlist while that
// entry is still at work. The player must then go on with "second" and not return to the rest of
// "first".
TEST_F(PlaylistEngineTest, EntryThatReplacesThePlaylistIsNotUsedAfterRelease) {
    Json::Value start;
    start["type"] = "command";
    start["command"] = "Start Playlist";
    start["args"].append("second");
    WritePlaylist("first", MakePlaylist("first", Entries({}), Entries({start, Mark("never")}), Entries({})));
    WritePlaylist("second", MakePlaylist("second", Entries({}), Entries({Mark("second")}), Entries({})));
    Player::INSTANCE.StartPlaylist("first", 0);
    EXPECT_TRUE(RunUntilIdle());
    EXPECT_EQ(calls, (Calls{"Mark(second)"}));
    EXPECT_EQ(Player::INSTANCE.GetPlaylistName(), "second");
}

TEST_F(PlaylistEngineTest, EntryThatStopsThePlaylistEndsIt) {
    Json::Value stop;
    stop["type"] = "command";
    stop["command"] = "Stop Now";
    WritePlaylist("p", MakePlaylist("p", Entries({}), Entries({stop, Mark("never")}), Entries({Mark("out")})));
    Player::INSTANCE.StartPlaylist("p", 0);
    // The first entry runs within StartPlaylist, so the player is idle again before the first turn
    // of the loop.
    EXPECT_EQ(Player::INSTANCE.GetStatus(), PLAYLIST_IDLE);
    EXPECT_TRUE(RunUntilIdle());
    // A stop from inside drops the rest of the main section and the lead-out as well.
    EXPECT_TRUE(calls.empty());
}

// The first entry of "self" calls up "self" again, which would recurse without end if the player
// set no limit to the nesting.
TEST_F(PlaylistEngineTest, APlaylistThatStartsOrInsertsItselfStopsAtABoundedDepth) {
    for (const char* how : {"Start Playlist", "Insert Playlist Immediate"}) {
        SCOPED_TRACE(how);
        // Both rounds write to the same list, so marks of the first would be counted in the
        // second.
        calls.clear();
        Json::Value again;
        again["type"] = "command";
        again["command"] = how;
        again["args"].append("self");
        WritePlaylist("self", MakePlaylist("self", Entries({}), Entries({again, Mark("after")}), Entries({})));
        Player::INSTANCE.StartPlaylist("self", 0);
        EXPECT_TRUE(RunUntilIdle());
        // At least one "after" shows that the nesting came to an end and play went on past the
        // command. The upper limit allows for several nested levels each reaching their own.
        EXPECT_GE(calls.size(), 1u);
        EXPECT_LE(calls.size(), 9u);
        Player::INSTANCE.Cleanup();
    }
}

// Two dots matter only where they stand alone as a path step, as in the names refused in a later
// test.
TEST_F(PlaylistEngineTest, DotsInsideANameAreNotAParentFolder) {
    WritePlaylist("show..v2", MakePlaylist("show..v2", Entries({}), Entries({Mark("ok")}), Entries({})));
    EXPECT_TRUE(Player::INSTANCE.StartPlaylist("show..v2", 0));
    EXPECT_TRUE(RunUntilIdle());
    EXPECT_EQ(calls, Calls{"Mark(ok)"});
}

TEST_F(PlaylistEngineTest, AStartPositionFarPastTheEndIsRefused) {
    WriteShow();
    // The largest int is the hardest case for a bounds check, since adding anything to it
    // overflows. The start answers 0 and the player stays idle.
    EXPECT_EQ(Player::INSTANCE.StartPlaylist("show", 0, INT_MAX), 0);
    EXPECT_EQ(Player::INSTANCE.GetStatus(), PLAYLIST_IDLE);
}

TEST_F(PlaylistEngineTest, RefusesNamesThatLeaveThePlaylistsFolderAndMissingOrEmptyPlaylists) {
    // A playable file outside the playlists folder, so that "../secret" has to be refused for its
    // name and not because there is nothing to load.
    WriteWholeFile(getQLXMediaDir("/secret.json"), "{\"mainPlaylist\":[{\"type\":\"pause\",\"duration\":1}]}");
    WritePlaylist("empty", MakePlaylist("empty", Entries({}), Entries({}), Entries({})));
    // Five of the names are refused as names: a step up, a subfolder, a backslash, the bare parent
    // and no name at all. The last two are well formed, but one has no file and the other no
    // entries.
    for (const char* name : {"../secret", "sub/x", "a\\b", "..", "", "missing", "empty"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Player::INSTANCE.StartPlaylist(name, 0), 0);
        EXPECT_EQ(Player::INSTANCE.GetStatus(), PLAYLIST_IDLE);
    }
}

TEST_F(PlaylistEngineTest, LeavesOutEntriesOfUnknownTypesAndBrokenEntries) {
    Json::Value media;
    media["type"] = "media";
    media["mediaName"] = "song.mp3";
    Json::Value script;
    script["type"] = "script";
    script["scriptName"] = "../evil.sh";
    // The number 3 stands for an entry that isn't even a JSON object. Each bad entry is dropped by
    // itself, so the good one behind them still plays.
    WritePlaylist("p",
                  MakePlaylist("p", Entries({}), Entries({media, script, Json::Value(3), Mark("ok")}), Entries({})));
    Player::INSTANCE.StartPlaylist("p", 0);
    EXPECT_TRUE(RunUntilIdle());
    EXPECT_EQ(calls, (Calls{"Mark(ok)"}));
}

TEST_F(PlaylistEngineTest, StatusReportsNameEntryAndTimes) {
    WritePlaylist("p", MakePlaylist("p", Entries({}), Entries({Pause(65)}), Entries({})));
    Player::INSTANCE.StartPlaylist("p", 0);
    Json::Value status;
    Player::INSTANCE.GetCurrentStatus(status);
    EXPECT_EQ(status["status"].asInt(), PLAYLIST_PLAYING);
    EXPECT_EQ(status["current_playlist"]["playlist"].asString(), "p");
    EXPECT_EQ(status["current_playlist"]["type"].asString(), "pause");
    // The expected texts are built with secondsToTime, so the test depends on the seconds and not
    // on how they are written. Zero elapsed holds because the status is read right after the
    // start.
    EXPECT_EQ(status["time_elapsed"].asString(), secondsToTime(0));
    EXPECT_EQ(status["time_remaining"].asString(), secondsToTime(65));
    Json::Value info = Player::INSTANCE.GetInfo();
    EXPECT_EQ(info["name"].asString(), "p");
    EXPECT_EQ(info["size"].asInt(), 1);
    EXPECT_EQ(info["currentEntry"]["type"].asString(), "pause");
    // Off by one is allowed, as a second may tick over between the start and this report.
    EXPECT_NEAR(info["currentEntry"]["remaining"].asInt(), 65, 1);
    Player::INSTANCE.StopNow(0);
    // Begins with a fresh value, so that nothing from the first report can stand in for a field
    // the second one leaves out.
    status = Json::Value();
    Player::INSTANCE.GetCurrentStatus(status);
    // The idle report shows no playlist, although the player itself still carries the name of the
    // last one.
    EXPECT_EQ(status["current_playlist"]["playlist"].asString(), "");
    EXPECT_EQ(status["time_elapsed"].asString(), "");
}

} // namespace
