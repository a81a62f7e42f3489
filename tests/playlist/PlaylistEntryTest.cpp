// The entry base and the pause, command and script entries, driven directly.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "PlaylistFixture.h"
#include "TestSupport.h"
#include "common.h"
#include "playlist/PlaylistEntryCommand.h"
#include "playlist/PlaylistEntryPause.h"
#include "playlist/PlaylistEntryScript.h"
#include "settings.h"

namespace {

// The reader's success flag is not looked at, so the texts passed in have to be valid JSON. A typo
// would show up later, as a null or partial value in some assertion.
Json::Value parse(const std::string& text) {
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

using EntryTest = PlaylistFixture;

TEST_F(EntryTest, DisabledAndPlayOnceEntriesAreRefusedAndFinished) {
    PlaylistEntryPause disabled(nullptr);
    Json::Value config = parse(R"({"type":"pause","duration":5,"enabled":0})");
    ASSERT_TRUE(disabled.Init(config));
    EXPECT_FALSE(disabled.IsFinished());
    // The refusal itself finishes the entry: it was not finished before, the start returns 0, and
    // it does not count as playing afterwards.
    EXPECT_EQ(disabled.StartPlaying(), 0);
    EXPECT_TRUE(disabled.IsFinished());
    EXPECT_FALSE(disabled.IsPlaying());

    PlaylistEntryPause once(nullptr);
    // With a duration of zero a single Process call ends the first run, so the second start can be
    // tried without waiting.
    config = parse(R"({"type":"pause","duration":0})");
    once.Init(config);
    once.SetPlayOnce(1);
    EXPECT_EQ(once.StartPlaying(), 1);
    once.Process();
    EXPECT_TRUE(once.IsFinished());
    // One completed run uses up a play-once entry: CanPlay turns 0 and a further start is refused,
    // although the entry was never disabled.
    EXPECT_EQ(once.CanPlay(), 0);
    EXPECT_EQ(once.StartPlaying(), 0);
}

TEST_F(EntryTest, ConfigKeepsExtraKeysAndAddsStateWithItsOwnType) {
    PlaylistEntryPause pause(nullptr);
    // The type given here differs from the class on purpose. The output has to carry the entry's
    // own "pause" instead of "other", while the keys the entry has no use for come back as they
    // were.
    Json::Value config = parse(R"({"type":"other","duration":1.5,"extra":"x","note":"n"})");
    pause.Init(config);
    Json::Value out = pause.GetConfig();
    EXPECT_EQ(out["type"].asString(), "pause");
    EXPECT_EQ(out["extra"].asString(), "x");
    EXPECT_EQ(out["note"].asString(), "n");
    // The flags have to be numbers: isInt is false for a JSON boolean and also for the null that a
    // missing key gives.
    for (const char* key : {"enabled", "isStarted", "isPlaying", "isFinished", "playOnce", "playCount", "deprecated"})
        EXPECT_TRUE(out[key].isInt()) << key;
    EXPECT_DOUBLE_EQ(out["duration"].asDouble(), 1.5);
    // A percent sign is replaced only together with its letter, so "%t%" becomes "pause%" and the
    // last sign stays.
    EXPECT_EQ(pause.ReplaceMatches("a %t b %t%"), "a pause b pause%");
    EXPECT_EQ(pause.GetLengthInMS(), 1500u);
}

TEST_F(EntryTest, PauseEndsOnTimeAndPauseShiftsItsEnd) {
    // Each call is bracketed by clock readings, so the expected end holds however the test is scheduled; the
    // pause is long enough to be still running when it is paused on a loaded machine.
    PlaylistEntryPause pause(nullptr);
    Json::Value config = parse(R"({"type":"pause","duration":0.5})");
    pause.Init(config);
    int64_t beforeStart = GetTimeMS();
    pause.StartPlaying();
    int64_t afterStart = GetTimeMS();
    // Nominal times for this test: start at 0, pause at 50, resume at 250. The pause lasted 200,
    // so the end moves from 500 to 700.
    sleepMs(50);
    int64_t beforePause = GetTimeMS();
    pause.Pause();
    int64_t afterPause = GetTimeMS();
    EXPECT_TRUE(pause.IsPaused());
    sleepMs(200);
    int64_t beforeResume = GetTimeMS();
    pause.Resume();
    int64_t afterResume = GetTimeMS();
    EXPECT_FALSE(pause.IsPaused());
    // The end moves on by the time spent paused.
    int64_t end = pause.GetConfig()["endTime"].asInt64();
    // The lower bound joins the earliest possible start with the shortest possible pause (from
    // after Pause to before Resume). The upper bound joins the latest start with the longest
    // pause. The true end lies between them however long the calls took.
    EXPECT_GE(end, beforeStart + 500 + (beforeResume - afterPause));
    EXPECT_LE(end, afterStart + 500 + (afterResume - beforePause));
    int64_t lastCall = 0;
    // The loop does not sleep, so the last look comes soon after the end. The clock is read before
    // each Process call, which leaves lastCall holding the time just before the call that finished
    // the entry.
    while (!pause.IsFinished()) {
        lastCall = GetTimeMS();
        pause.Process();
    }
    int64_t finished = GetTimeMS();
    // It finishes at the first look at or after its end, and not before.
    int64_t finishTime = pause.GetConfig()["finishTime"].asInt64();
    EXPECT_GE(finishTime, end);
    // The finish time is taken inside the finishing Process call, so it must fall between the
    // reading before that call and the one after the loop.
    EXPECT_GE(finishTime, lastCall);
    EXPECT_LE(finishTime, finished);
    EXPECT_EQ(pause.GetConfig()["remaining"].asInt(), 0);
}

// A missing duration counts as zero, but the entry still needs one Process call to notice that its
// time is up.
TEST_F(EntryTest, PauseWithoutDurationFinishesOnFirstProcess) {
    PlaylistEntryPause pause(nullptr);
    Json::Value config = parse(R"({"type":"pause"})");
    pause.Init(config);
    pause.StartPlaying();
    pause.Process();
    EXPECT_TRUE(pause.IsFinished());
}

// Durations come from a file: a negative one waits no time, one too long for the clock waits as long as it can
// (1e9 seconds).
TEST_F(EntryTest, PauseDurationOutsideTheClockIsBounded) {
    // Length and outcome are checked separately: lengthMs is what GetLengthInMS must report,
    // finishesAtOnce whether one Process call is enough to end the pause.
    const struct {
        const char* duration;
        double lengthMs;
        bool finishesAtOnce;
    } cases[] = {{"-5", 0, true}, {"-1e30", 0, true}, {"1e30", 1e12, false}};
    for (const auto& c : cases) {
        PlaylistEntryPause pause(nullptr);
        Json::Value config = parse(std::string(R"({"type":"pause","duration":)") + c.duration + "}");
        pause.Init(config);
        // The tolerance of 1e6 ms forgives rounding at the upper bound, being a millionth of 1e12.
        // It still catches a negative length turned into an unsigned number, which would be near
        // 1.8e19.
        EXPECT_NEAR((double)pause.GetLengthInMS(), c.lengthMs, 1e6) << c.duration;
        pause.StartPlaying();
        pause.Process();
        EXPECT_EQ(pause.IsFinished(), c.finishesAtOnce) << c.duration;
        // An end before the start would mean that a negative length was added or that the sum
        // overflowed.
        EXPECT_GE(pause.GetConfig()["endTime"].asUInt64(), pause.GetConfig()["startTime"].asUInt64()) << c.duration;
        pause.Stop();
    }
}

TEST_F(EntryTest, CommandEntryRunsItsCommandAndReportsItsOwnJson) {
    PlaylistEntryCommand ok(nullptr);
    Json::Value config = parse(R"({"type":"command","command":"Mark","args":["x"],"extra":1})");
    ok.Init(config);
    EXPECT_EQ(ok.StartPlaying(), 1);
    // The command runs inside StartPlaying, so its record is there before any Process call. The
    // entry nevertheless stays unfinished until Process has looked at it.
    EXPECT_EQ(calls, (Calls{"Mark(x)"}));
    EXPECT_FALSE(ok.IsFinished());
    ok.Process();
    EXPECT_TRUE(ok.IsFinished());
    // Unlike the pause entry, this one returns exactly the config it was given, with the extra key
    // and without state such as isPlaying.
    EXPECT_EQ(ok.GetConfig(), config);

    PlaylistEntryCommand failing(nullptr);
    config = parse(R"({"type":"command","command":"No Such Command"})");
    failing.Init(config);
    // An unknown command is noticed at the start: the result is 0 and the entry is finished
    // without a Process call.
    EXPECT_EQ(failing.StartPlaying(), 0);
    EXPECT_TRUE(failing.IsFinished());
}

// Adds the script runner from the build tree and two scripts to the installation: one that ends at
// once and one that outlasts every wait in these tests.
class ScriptEntryTest : public PlaylistFixture {
protected:
    void SetUp() override {
        PlaylistFixture::SetUp();
        std::filesystem::create_directories(getQLXDDir("/scripts"));
        // The scripts folder is not removed in TearDown, so the runner may still be there from an
        // earlier test. Without overwrite_existing the copy would then throw.
        std::filesystem::copy_file(std::string(QLX_BUILD_DIR) + "/scripts/eventScript",
                                   getQLXDDir("/scripts/eventScript"),
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::create_directories(getQLXMediaDir("/scripts"));
        WriteScript("quick.sh", "#!/bin/sh\nexit 0\n");
        // With exec the shell becomes the sleep process itself, so the tests can find and end it
        // by the exact name "sleep".
        WriteScript("slow.sh", "#!/bin/sh\nexec sleep 30\n");
    }
    static void WriteScript(const std::string& name, const std::string& body) {
        std::string path = getQLXMediaDir("/scripts/") + name;
        WriteWholeFile(path, body);
        // The execute permission is what lets the written file be started as a script.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    static Json::Value Script(const std::string& name, bool blocking) {
        Json::Value v;
        v["type"] = "script";
        v["scriptName"] = name;
        v["blocking"] = blocking;
        return v;
    }
};

// Children of this process that have ended and wait to be reaped.
int zombieChildren() {
    // The state column may carry more letters after the Z, so only the start of the line is
    // matched. With no match grep still prints the 0 that stoi needs but exits with 1, which "||
    // true" hides.
    return std::stoi(RunCapture("ps -o stat= --ppid " + std::to_string(getpid()) + " | grep -c '^Z' || true"));
}

TEST_F(ScriptEntryTest, NonBlockingScriptFinishesAtOnceAndIsReaped) {
    PlaylistEntryScript entry(nullptr);
    Json::Value config = Script("slow.sh", false);
    ASSERT_TRUE(entry.Init(config));
    // The start returns 0 although the script was launched. The entry does not follow a
    // non-blocking script, so no child is reported even while slow.sh sleeps.
    EXPECT_EQ(entry.StartPlaying(), 0);
    EXPECT_TRUE(entry.IsFinished());
    EXPECT_FALSE(entry.isChildRunning());
    PlaylistEntryScript quick(nullptr);
    config = Script("quick.sh", false);
    quick.Init(config);
    quick.StartPlaying();
    // Half a second is ample for quick.sh to end. It must have been reaped by then without any
    // Process call; slow.sh is still asleep and so is not a zombie.
    sleepMs(500);
    EXPECT_EQ(zombieChildren(), 0);
    // The sleeping script would otherwise outlive this test and be found by the next one, which
    // expects no sleep among the children.
    RunCapture("pkill -P " + std::to_string(getpid()) + " -x sleep");
}

TEST_F(ScriptEntryTest, BlockingScriptPlaysUntilItEndsAndStopTerminatesIt) {
    PlaylistEntryScript entry(nullptr);
    Json::Value config = Script("slow.sh", true);
    entry.Init(config);
    EXPECT_EQ(entry.StartPlaying(), 1);
    sleepMs(200);
    // The script sleeps for 30 seconds, so this Process call must find it running and leave the
    // entry playing.
    entry.Process();
    EXPECT_TRUE(entry.IsPlaying());
    EXPECT_TRUE(entry.isChildRunning());
    EXPECT_TRUE(entry.GetConfig()["blocking"].asBool());
    entry.Stop();
    EXPECT_TRUE(entry.IsFinished());
    // Gives the terminated child time to go. The two checks below want it neither running nor left
    // behind as a zombie.
    sleepMs(300);
    EXPECT_EQ(RunCapture("pgrep -P " + std::to_string(getpid()) + " -x sleep || true"), "");
    EXPECT_EQ(zombieChildren(), 0);

    PlaylistEntryScript quick(nullptr);
    config = Script("quick.sh", true);
    quick.Init(config);
    quick.StartPlaying();
    // Process is what notices that the script has ended, so it is called repeatedly, for about two
    // seconds at most (200 rounds of 10 ms).
    for (int i = 0; i < 200 && !quick.IsFinished(); i++) {
        quick.Process();
        sleepMs(10);
    }
    EXPECT_TRUE(quick.IsFinished());
}

TEST_F(ScriptEntryTest, RefusesMissingAndEscapingScriptNames) {
    // No name, a step up to the parent folder, an absolute path and a backslash. The raw string
    // keeps both backslashes and JSON reads them as one, so the last name is a\b.sh. Init has to
    // refuse them before anything is started.
    for (const char* text :
         {R"({"type":"script"})", R"({"type":"script","scriptName":"../x.sh"})",
          R"({"type":"script","scriptName":"/bin/sh"})", R"({"type":"script","scriptName":"a\\b.sh"})"}) {
        SCOPED_TRACE(text);
        PlaylistEntryScript entry(nullptr);
        Json::Value config = parse(text);
        EXPECT_EQ(entry.Init(config), 0);
    }
}

} // namespace
