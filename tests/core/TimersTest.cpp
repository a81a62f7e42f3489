/*
 * Tests a timer list by calling fireTimersInternal with chosen times, so most cases need no
 * waiting. One-shot timers take an absolute time in milliseconds and are compared with the time
 * passed in, which is why small numbers such as 10 work. Periodic timers are armed from the real
 * clock, so their tests pass times based on GetTimeMS. Callbacks and the preset trigger append to
 * fired, whose order shows the order of firing, and hasTimers and nextFireTime tell a loop whether
 * and when to call again.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Timers.h"
#include "common.h"

namespace {

// A timer list of its own with a preset trigger that records, like the command registry's would.
struct TimersFixture : public ::testing::Test {
    TimersFixture() {
        timers.setPresetTrigger([this](const std::string& name) { fired.push_back("preset:" + name); });
    }
    // Captures the text by value, as the callback runs long after the argument is gone.
    Timers::TimerCallback record(const std::string& what) {
        return [this, what] { fired.push_back(what); };
    }
    Timers timers;
    std::vector<std::string> fired;
};

} // namespace

TEST_F(TimersFixture, OneShotFiresOnceAfterItsTime) {
    timers.addTimer("once", 1000, record("once"));
    EXPECT_TRUE(timers.hasTimers);
    EXPECT_EQ(timers.nextFireTime, 1000);
    timers.fireTimersInternal(1000); // exactly due is not yet due
    EXPECT_TRUE(fired.empty());
    timers.fireTimersInternal(1001);
    timers.fireTimersInternal(5000);
    EXPECT_EQ(fired, std::vector<std::string>{"once"});
    EXPECT_FALSE(timers.hasTimers);
    EXPECT_EQ(timers.nextFireTime, 1000); // keeps its last value once empty
}

TEST_F(TimersFixture, PeriodicRearmsFromTheTimeOfFiring) {
    // The clock is read before and after, because the timer reads it somewhere in between and the
    // exact time cannot be known.
    int64_t before = GetTimeMS();
    timers.addPeriodicTimer("tick", 1000, record("tick"));
    int64_t after = GetTimeMS();
    EXPECT_GE(timers.nextFireTime, before + 1000);
    EXPECT_LE(timers.nextFireTime, after + 1000);

    // A loop late by 1.5 periods fires once, and the next time counts from now, not from the missed time.
    before = GetTimeMS();
    // Armed for about T + 1000 and fired with T + 2500. The next time is the real clock plus 1000,
    // so neither T + 2000 from the missed time nor T + 3500 from the time passed in.
    timers.fireTimersInternal(before + 2500);
    after = GetTimeMS();
    EXPECT_EQ(fired, std::vector<std::string>{"tick"});
    EXPECT_GE(timers.nextFireTime, before + 1000);
    EXPECT_LE(timers.nextFireTime, after + 1000);
    EXPECT_TRUE(timers.hasTimers);
}

TEST_F(TimersFixture, SameNameReplacesTheEntry) {
    timers.addTimer("n", 100, record("first"));
    timers.addTimer("n", 200, record("second"));
    // The first entry would have been due at 100, so nothing at 150 shows that its time was
    // replaced along with its callback.
    timers.fireTimersInternal(150);
    EXPECT_TRUE(fired.empty());
    timers.fireTimersInternal(201);
    EXPECT_EQ(fired, std::vector<std::string>{"second"});
    EXPECT_FALSE(timers.hasTimers);

    // Unnamed timers never replace each other.
    timers.addTimer("", 10, record("a"));
    timers.addTimer("", 10, record("b"));
    timers.fireTimersInternal(11);
    EXPECT_EQ(fired, (std::vector<std::string>{"second", "a", "b"}));
}

// The one-shot call takes over the callback and the next time, 50, but the entry keeps its period
// of 100000. After firing at 51 it is therefore armed again from the real clock.
TEST_F(TimersFixture, OneShotUnderPeriodicNameStaysPeriodic) {
    timers.addPeriodicTimer("n", 100000, record("periodic"));
    timers.addTimer("n", 50, record("replaced"));
    timers.fireTimersInternal(51);
    EXPECT_EQ(fired, std::vector<std::string>{"replaced"});
    EXPECT_TRUE(timers.hasTimers);
    EXPECT_GT(timers.nextFireTime, GetTimeMS());
}

// Due timers fire in the order they were added, not by due time: "p2", due at 5, comes after "p1"
// and "c", due at 10. Afterwards nextFireTime is the earliest time left, 100.
TEST_F(TimersFixture, PresetAndCallbackTimersFireInListOrder) {
    timers.addTimer("p1", 10, std::string("FIRST_PRESET"));
    timers.addTimer("c", 10, record("callback"));
    timers.addTimer("p2", 5, std::string("SECOND_PRESET"));
    timers.addTimer("later", 100, record("later"));
    timers.addTimer("c2", 8, record("callback2"));
    timers.fireTimersInternal(11);
    EXPECT_EQ(fired,
              (std::vector<std::string>{"preset:FIRST_PRESET", "callback", "preset:SECOND_PRESET", "callback2"}));
    EXPECT_EQ(timers.nextFireTime, 100);
}

TEST_F(TimersFixture, PresetWinsOverCallbackAndEmptyPresetIsIgnored) {
    timers.addTimer("x", 10, record("callback"));
    // Replaces the callback under the same name, so only the preset fires at 21.
    timers.addTimer("x", 20, std::string("PRESET"));
    timers.addTimer("y", 10, std::string(""));
    timers.fireTimersInternal(21);
    EXPECT_EQ(fired, std::vector<std::string>{"preset:PRESET"});

    // A preset that does not exist is reported by the registry, and the timer is consumed all the same.
    Timers registry;
    // This list has no preset trigger set, unlike the fixture's.
    registry.addTimer("z", 10, std::string("NO_SUCH_PRESET"));
    registry.fireTimersInternal(11);
    EXPECT_FALSE(registry.hasTimers);
}

// The callback adds a timer under the name that is just firing. Removing the fired one-shot must
// not take the new entry with it, and the new one, due at 20, must wait for a later pass than the
// one at 11.
TEST_F(TimersFixture, CallbackMayRescheduleItsOwnName) {
    timers.addTimer("self", 10, [this] {
        fired.push_back("first");
        timers.addTimer("self", 20, record("again"));
    });
    timers.fireTimersInternal(11);
    EXPECT_TRUE(timers.hasTimers);
    EXPECT_EQ(timers.nextFireTime, 20);
    timers.fireTimersInternal(21);
    EXPECT_EQ(fired, (std::vector<std::string>{"first", "again"}));
    EXPECT_FALSE(timers.hasTimers);
}

TEST_F(TimersFixture, StopRemovesOneShotAndIgnoresUnknownNames) {
    timers.addTimer("once", 10, record("once"));
    // Unnamed timers cannot be stopped by name, so an empty name has no effect.
    timers.stopPeriodicTimer("");
    timers.stopPeriodicTimer("absent");
    EXPECT_TRUE(timers.hasTimers);
    timers.stopPeriodicTimer("once");
    EXPECT_FALSE(timers.hasTimers);
    timers.fireTimersInternal(11);
    EXPECT_TRUE(fired.empty());
}

// Both timers are due in this pass and "stopper" comes first in the list. A pass must therefore
// look again at whether an entry still exists before firing it, and not work through a list of
// callbacks fixed at its start.
TEST_F(TimersFixture, TimerStoppedEarlierInThePassDoesNotFire) {
    timers.addTimer("stopper", 0, [this] {
        fired.push_back("stopper");
        timers.stopPeriodicTimer("victim");
    });
    timers.addPeriodicTimer("victim", 1, record("victim"));
    timers.fireTimersInternal(GetTimeMS() + 10);
    EXPECT_EQ(fired, std::vector<std::string>{"stopper"});
    EXPECT_FALSE(timers.hasTimers);
}

TEST_F(TimersFixture, PeriodicMayStopItselfAndKeepUsingItsData) {
    auto data = std::make_shared<std::string>("captured");
    timers.addPeriodicTimer("self", 1, [this, data] {
        timers.stopPeriodicTimer("self");
        fired.push_back(*data); // the running function survives its entry
    });
    // Leaves the timer's callback as the sole owner of the string. If stopping the timer destroyed
    // the function while it runs, the string would be gone before it is read.
    data.reset();
    timers.fireTimersInternal(GetTimeMS() + 10);
    EXPECT_EQ(fired, std::vector<std::string>{"captured"});
    EXPECT_FALSE(timers.hasTimers);
}

TEST_F(TimersFixture, MainLoopPacingFiresAtTheGivenTimes) {
    const int64_t start = GetTimeMS();
    std::vector<int64_t> oneShotAt, periodicAt;
    timers.addTimer("once", start + 60, [&] { oneShotAt.push_back(GetTimeMS()); });
    timers.addPeriodicTimer("tick", 25, [&] { periodicAt.push_back(GetTimeMS()); });
    while (GetTimeMS() < start + 200) {
        int64_t now = GetTimeMS();
        // hasTimers has to be checked as well, because nextFireTime keeps an old value once the
        // list is empty and would always look due.
        if (timers.hasTimers && now >= timers.nextFireTime)
            timers.fireTimersInternal(now);
        usleep(2000);
    }
    ASSERT_EQ(oneShotAt.size(), 1u);
    // Strictly later, as a timer due exactly now does not fire yet.
    EXPECT_GT(oneShotAt[0], start + 60);
    // About seven firings fit into 200 ms. Asking for two leaves room for a slow machine.
    ASSERT_GE(periodicAt.size(), 2u);
    EXPECT_GT(periodicAt[0], start + 25);
    for (size_t i = 1; i < periodicAt.size(); i++)
        EXPECT_GE(periodicAt[i] - periodicAt[i - 1], 25);
}

// The loop tries one name more than the list holds, so the last, "t" plus MAX_TIMERS, is refused.
TEST_F(TimersFixture, ListIsBoundedAndNamesStayFoundAsEntriesMove) {
    for (size_t i = 0; i <= Timers::MAX_TIMERS; i++)
        timers.addTimer("t" + std::to_string(i), 100 + (int64_t)i, record("t" + std::to_string(i)));
    // Full: a new name is refused, a known one is still updated.
    timers.addTimer("t0", 50, record("t0 again"));
    // An unnamed timer always needs a new place, so the full list refuses it.
    timers.addTimer("", 60, record("unnamed"));
    // Stopping moves the last entry into the freed places; the moved ones must still be found by name.
    timers.stopPeriodicTimer("t1");
    // This was the last entry and has just been moved into the place of "t1", so stopping it works
    // only if the name lookup followed the move.
    timers.stopPeriodicTimer(std::to_string(Timers::MAX_TIMERS - 1).insert(0, "t"));
    timers.stopPeriodicTimer("t2");
    // Accepted now, because three places are free.
    timers.addTimer("late", 10, record("late"));
    timers.fireTimersInternal(100000);
    // A full list, less the three stopped, plus "late".
    ASSERT_EQ(fired.size(), Timers::MAX_TIMERS - 3 + 1);
    EXPECT_EQ(std::count(fired.begin(), fired.end(), "t0 again"), 1);
    EXPECT_EQ(std::count(fired.begin(), fired.end(), "late"), 1);
    // "t0" is absent because its callback was replaced by the one that records "t0 again".
    for (const char* gone : {"t0", "t1", "t2", "unnamed"})
        EXPECT_EQ(std::count(fired.begin(), fired.end(), gone), 0) << gone;
    EXPECT_EQ(std::count(fired.begin(), fired.end(), "t" + std::to_string(Timers::MAX_TIMERS)), 0);
    EXPECT_FALSE(timers.hasTimers);
}
