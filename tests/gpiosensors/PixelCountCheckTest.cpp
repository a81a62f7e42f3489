/*
 * Checks how measured pixel counts are compared with the configured ones, and how the Check Pixel
 * Count command waits for the current-based tester. Tests set the counts and the tester's state by
 * hand, then either call the comparison directly or run the command and fire its timer. The
 * command starts a test, looks at the state at each tick, and once the tester is done compares the
 * counts and stops the test. The tester, timers, commands and warnings belong to the whole
 * program, so the fixture resets or removes them.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "BoardWorld.h"
#include "GPIOManager.h"
#include "OutputMonitor.h"
#include "RecordingCommand.h"
#include "Sensors.h"
#include "Timers.h"
#include "Warnings.h"
#include "channeloutput/PixelStringTester.h"
#include "commands/CommandManager.h"
#include "common.h"

namespace {

const char* MISMATCH_1 = "Port #1 configured for 100 pixels but 97 pixels detected.";

// True for exactly one copy of the whole text, so a warning added twice fails as well.
bool hasWarning(const std::string& text) {
    auto warnings = WarningHolder::GetWarnings();
    return std::count(warnings.begin(), warnings.end(), text) == 1;
}

class PixelCounts : public ::testing::Test {
protected:
    void SetUp() override {
        boardWorld();
        clearWarnings(); // other tests of the program may leave some
        for (RecordingCommand* c : {&testStart, &testStop})
            CommandManager::INSTANCE.addCommand(c);
        // Ports the pixel-string outputs register carry at least a current sensor.
        for (const char* name : {"Port #1", "Port #2", "Port #3"}) {
            Json::Value config;
            config["currentSensor"]["path"] = "/none";
            monitor.AddPortConfiguration(name, config, true);
        }
        // Comes after the ports, since Check Pixel Count is registered only if there are ports.
        monitor.Initialize(callbacks);
        tester.state = CurrentBasedPixelCountPixelStringTester::NEVER_RUN;
    }
    void TearDown() override {
        for (RecordingCommand* c : {&testStart, &testStop})
            CommandManager::INSTANCE.removeCommand(c);
        // A test may end with its check still waiting, and the timer must not fire into a monitor
        // that is cleaned up.
        Timers::INSTANCE.stopPeriodicTimer(OutputMonitor::PIXEL_CHECK_TIMER);
        monitor.Cleanup();
        clearWarnings();
    }
    static void clearWarnings() {
        for (const std::string& w : WarningHolder::GetWarnings())
            WarningHolder::RemoveWarning(w);
    }
    void counts(int detected1, int detected2, int detected3) {
        monitor.SetPixelCount(0, detected1, 100);
        monitor.SetPixelCount(1, detected2, 50);
        monitor.SetPixelCount(2, detected3, 10);
    }
    std::unique_ptr<Command::Result> check(const std::vector<std::string>& args) {
        return CommandManager::INSTANCE.run("Check Pixel Count", args);
    }
    // Fires due timers as the main loop would a little later than now.
    static void fireTimers(int64_t aheadMs) { Timers::INSTANCE.fireTimersInternal(GetTimeMS() + aheadMs); }

    Calls calls;
    RecordingCommand testStart{"Test Start", calls};
    RecordingCommand testStop{"Test Stop", calls};
    GPIOManager gpio;
    Sensors sensors;
    OutputMonitor monitor{gpio, sensors};
    FdCallbackMap callbacks;
    CurrentBasedPixelCountPixelStringTester& tester = CurrentBasedPixelCountPixelStringTester::INSTANCE;
};

} // namespace

TEST_F(PixelCounts, WarnsBeyondTheSensitivityOnceAndClearsWhenRepaired) {
    // 98 of 100 is a difference of 2, not beyond the sensitivity of 2; 97 differs by 3 and warns.
    counts(98, 50, 10);
    monitor.checkPixelCounts("--ALL--", "Warn", 2);
    EXPECT_TRUE(WarningHolder::GetWarnings().empty());
    counts(97, -1, 10);
    monitor.checkPixelCounts("--ALL--", "Warn", 2);
    monitor.checkPixelCounts("--ALL--", "Warn", 2);
    EXPECT_TRUE(hasWarning(MISMATCH_1));
    EXPECT_TRUE(hasWarning("Port #2 configured for 50 pixels but -1 pixels detected."));
    EXPECT_EQ(WarningHolder::GetWarnings().size(), 2u);
    counts(100, 50, 10);
    monitor.checkPixelCounts("--ALL--", "Warn", 2);
    EXPECT_TRUE(WarningHolder::GetWarnings().empty());
}

TEST_F(PixelCounts, UnmeasuredPortsAndUnknownActionsSayNothing) {
    monitor.checkPixelCounts("--ALL--", "Warn", 0); // all -1: no difference
    counts(1, 1, 1);
    monitor.checkPixelCounts("--ALL--", "Shout", 0);
    EXPECT_TRUE(WarningHolder::GetWarnings().empty());
}

TEST_F(PixelCounts, PortListIsSplitAtCommasWithoutTrimming) {
    counts(0, 0, 0);
    // The second name comes out as " Port #2" with its leading space and matches no port, so one
    // warning results. The next call adds two more, and the one for Port #1, which it did not
    // select, stays.
    monitor.checkPixelCounts("Port #1, Port #2", "Warn", 2);
    EXPECT_EQ(WarningHolder::GetWarnings().size(), 1u);
    monitor.checkPixelCounts("Port #2,Port #3,nope", "Warn", 2);
    EXPECT_EQ(WarningHolder::GetWarnings().size(), 3u);
}

TEST_F(PixelCounts, LogWritesOneLinePerSelectedPort) {
    counts(97, 50, 10);
    LogCapture log;
    monitor.checkPixelCounts("--ALL--", "Log", 2);
    std::vector<std::string> lines = split(log.Text(), '\n');
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find(MISMATCH_1), std::string::npos);
    for (int i = 1; i < 3; i++)
        EXPECT_EQ(lines[i].find("pixels"), std::string::npos);
    EXPECT_TRUE(WarningHolder::GetWarnings().empty());
}

TEST_F(PixelCounts, CommandWaitsForTheTesterThenComparesAndStops) {
    EXPECT_EQ(check({})->get(), "OK");
    EXPECT_EQ(calls, Calls{"Test Start(50,Output Specific,--ALL--,999)"});
    counts(97, 50, 10);
    tester.state = 3;
    // State 3 counts as still running, so this tick does nothing. The later call looks further
    // ahead, so that the timer is due again.
    fireTimers(1500);
    EXPECT_TRUE(WarningHolder::GetWarnings().empty());
    EXPECT_EQ(calls.size(), 1u);
    tester.state = CurrentBasedPixelCountPixelStringTester::ALL_GROUPS_DONE;
    fireTimers(2500);
    EXPECT_TRUE(hasWarning(MISMATCH_1));
    EXPECT_EQ(calls.back(), "Test Stop()");
    // The timer is gone.
    calls.clear();
    fireTimers(10000);
    EXPECT_TRUE(calls.empty());
}

TEST_F(PixelCounts, ASecondRunReplacesTheWaitingOne) {
    counts(0, 0, 0);
    check({"Port #2", "2", "Warn"});
    // Takes over from the first run: Port #2 is never compared, and Test Stop is run once. The
    // sensitivity x is not a number, yet the run is accepted.
    check({"Port #3", "x", "Warn"});
    tester.state = CurrentBasedPixelCountPixelStringTester::ALL_GROUPS_DONE;
    fireTimers(1500);
    auto warnings = WarningHolder::GetWarnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings.front(), "Port #3 configured for 10 pixels but 0 pixels detected.");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Test Stop()"), 1);
}

TEST_F(PixelCounts, ATesterThatNeverFinishesIsStoppedAfterTenMinutes) {
    check({});
    tester.state = 3;
    // The last field is the start time in milliseconds, so the limit is reached at exactly 1000 +
    // PIXEL_CHECK_LIMIT_MS, and one millisecond earlier nothing happens. No counts were set, so
    // the one warning is about the time running out.
    PixelCountCheck args{"--ALL--", "Warn", 2, 1000};
    monitor.PixelCountCheckTick(args, 1000 + OutputMonitor::PIXEL_CHECK_LIMIT_MS - 1);
    EXPECT_EQ(calls.size(), 1u);
    monitor.PixelCountCheckTick(args, 1000 + OutputMonitor::PIXEL_CHECK_LIMIT_MS);
    EXPECT_EQ(calls.back(), "Test Stop()");
    EXPECT_EQ(WarningHolder::GetWarnings().size(), 1u);
    calls.clear();
    fireTimers(5000);
    EXPECT_TRUE(calls.empty());
}

TEST_F(PixelCounts, OfferedOnlyWithPorts) {
    EXPECT_NE(CommandManager::INSTANCE.getCommand("Check Pixel Count"), nullptr);
    // TearDown cleans up this monitor a second time, so Cleanup has to bear being repeated.
    monitor.Cleanup();
    EXPECT_EQ(CommandManager::INSTANCE.getCommand("Check Pixel Count"), nullptr);
    OutputMonitor empty(gpio, sensors);
    empty.Initialize(callbacks);
    EXPECT_EQ(CommandManager::INSTANCE.getCommand("Check Pixel Count"), nullptr);
    EXPECT_NE(CommandManager::INSTANCE.getCommand("Outputs On"), nullptr);
    empty.Cleanup();
    EXPECT_EQ(CommandManager::INSTANCE.getCommand("Outputs On"), nullptr);
}
