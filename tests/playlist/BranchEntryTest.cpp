// The branch entry: time-of-day windows on a fixed wall clock, loop counts, destinations and the engine
// following them.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <ctime>
#include <thread>

#include "BackgroundProcess.h"
#include "MosquittoClient.h"
#include "PlaylistFixture.h"
#include "TestSupport.h"
#include "WallClock.h"
#include "jsonutils.h"
#include "playlist/Playlist.h"
#include "playlist/PlaylistEntryBranch.h"
#include "settings.h"

namespace {

// A parse failure is recorded but does not stop the test; the text is shown with it.
Json::Value parse(const std::string& text) {
    Json::Value v;
    EXPECT_TRUE(LoadJsonFromString(text, v)) << text;
    return v;
}

// Takes today's date from the system clock, not from WallClock, so a time fixed by an earlier case
// has no influence.
time_t todayAt(int hour, int minute, int second) {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Lets mktime work out whether daylight saving applies at the new hour; keeping the value for
    // the current moment could shift the result by an hour on a changeover day.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// Runs the branch once; true when it chose its true destination (offset 1; the false one is offset 2).
bool evaluate(Json::Value config, Playlist* owner = nullptr) {
    // Works on its own copy of the config, so the caller's value stays as it was. The two sides
    // get different offsets, which is how the item returned at the end tells them apart. A single
    // Process() must both decide and finish the branch.
    config["type"] = "branch";
    config["trueNextBranchType"] = "Offset";
    config["trueNextItem"] = 1;
    config["falseNextBranchType"] = "Offset";
    config["falseNextItem"] = 2;
    PlaylistEntryBranch branch(owner);
    EXPECT_TRUE(branch.Init(config));
    EXPECT_EQ(branch.StartPlaying(), 1);
    branch.Process();
    EXPECT_TRUE(branch.IsFinished());
    return branch.GetNextItem() == 1;
}

class BranchTest : public PlaylistFixture {
protected:
    void TearDown() override {
        // WallClock is global; without this a time fixed by one test would carry over into the
        // next.
        WallClock::Set(0);
        PlaylistFixture::TearDown();
    }
};

// The window includes its start and excludes its end: 18:00:00 holds, 22:59:59 holds, 23:00:00
// does not. A window from 22:00 to 02:00 is empty, since no time of day is both at or after the
// start and before the end.
TEST_F(BranchTest, TimeWindows) {
    struct Case {
        const char* json;
        int h, m, s;
        bool holds;
    } cases[] = {
        {R"({"branchTest":"Time","startTime":"18:00:00","endTime":"23:00:00"})", 18, 0, 0, true},
        {R"({"branchTest":"Time","startTime":"18:00:00","endTime":"23:00:00"})", 22, 59, 59, true},
        {R"({"branchTest":"Time","startTime":"18:00:00","endTime":"23:00:00"})", 23, 0, 0, false},
        {R"({"branchTest":"Time","startTime":"18:00:00","endTime":"23:00:00"})", 17, 59, 59, false},
        // Missing parts read as 0.
        {R"({"branchTest":"Time","startTime":"18","endTime":"23:30"})", 23, 29, 59, true},
        {R"({"branchTest":"Time","startTime":"18","endTime":"23:30"})", 17, 59, 59, false},
        // No start hour: every hour from minute 15 to minute 44.
        {R"({"branchTest":"Time","compInfo":{"startHour":-1,"startMinute":15,"endMinute":45}})", 3, 15, 0, true},
        {R"({"branchTest":"Time","compInfo":{"startHour":-1,"startMinute":15,"endMinute":45}})", 14, 44, 59, true},
        {R"({"branchTest":"Time","compInfo":{"startHour":-1,"startMinute":15,"endMinute":45}})", 14, 45, 0, false},
        {R"({"branchTest":"Time","compInfo":{"startHour":-1,"startMinute":15,"endMinute":45}})", 14, 14, 59, false},
        // No end: until midnight.
        {R"({"branchTest":"Time","startTime":"20:00:00","compInfo":{"endHour":-1}})", 23, 59, 59, true},
        {R"({"branchTest":"Time","startTime":"20:00:00","compInfo":{"endHour":-1}})", 19, 59, 59, false},
        // Passing midnight: never.
        {R"({"branchTest":"Time","startTime":"22:00:00","endTime":"02:00:00"})", 23, 0, 0, false},
        {R"({"branchTest":"Time","startTime":"22:00:00","endTime":"02:00:00"})", 1, 0, 0, false},
        // compInfo only counts for the time test, and other words choose the false side.
        {R"({"branchTest":"time","startTime":"00:00:00","endTime":"23:59:59"})", 12, 0, 0, false},
        {R"({"branchTest":""})", 12, 0, 0, false},
    };
    for (const auto& c : cases) {
        // The clock has to be fixed before the branch runs, because the branch compares the time
        // while it is evaluated.
        WallClock::Set(todayAt(c.h, c.m, c.s));
        EXPECT_EQ(evaluate(parse(c.json)), c.holds) << c.json << " at " << c.h << ":" << c.m << ":" << c.s;
    }
}

TEST_F(BranchTest, ConfigReportsTheTextsOrTheNumbersInFull) {
    // The start is given as text and the end as numbers, far outside the range of a clock. The
    // text comes back as written, not filled up to 18:00:00; the numbers are joined without
    // clamping or cutting, and the absent second becomes 00.
    Json::Value config = parse(R"({"type":"branch","branchTest":"Time","startTime":"18",
                                   "compInfo":{"endHour":2000000000,"endMinute":-5}})");
    PlaylistEntryBranch branch(nullptr);
    ASSERT_TRUE(branch.Init(config));
    Json::Value out = branch.GetConfig();
    EXPECT_EQ(out["branchTest"].asString(), "Time");
    EXPECT_EQ(out["startTime"].asString(), "18");
    EXPECT_EQ(out["endTime"].asString(), "2000000000:-5:00");
}

TEST_F(BranchTest, LoopsCountFromTheOwningPlaylist) {
    Playlist owner;
    std::vector<int> holding;
    for (int loop = 1; loop <= 9; loop++) {
        // The playlist counts its loops from 0 and the branch from 1, so loop 1 here is stored as
        // 0.
        owner.loop = loop - 1;
        if (evaluate(parse(R"({"branchTest":"Loop","iterationStart":2,"iterationCount":3})"), &owner))
            holding.push_back(loop);
    }
    // Holds at the start and then at every third loop: 2, 2+3 = 5, 5+3 = 8. Loop 1 lies before the
    // start and does not hold.
    EXPECT_EQ(holding, (std::vector<int>{2, 5, 8}));

    LogCapture log;
    // A count of 0 gives no step to repeat by: the false side is taken and the log names the
    // setting.
    EXPECT_FALSE(evaluate(parse(R"({"branchTest":"Loop","iterationStart":1,"iterationCount":0})"), &owner));
    EXPECT_NE(log.Text().find("iterationCount"), std::string::npos);
}

// Index items count from 1 in the config and from 0 in the result, so 3 becomes 2, also when
// written as text. An empty or unknown kind is treated as Index, while Offset and None leave the
// number alone.
TEST_F(BranchTest, DestinationItems) {
    struct Case {
        const char* kind;
        Json::Value item;
        int expected;
        const char* section;
    } cases[] = {
        {"Index", 3, 2, "mainPlaylist"},
        {"Index", "3", 2, "leadOut"},
        {"Offset", 3, 3, ""},
        {"", 3, 2, "leadIn"},
        {"bogus", 1, 0, ""},
        {"None", 4, 4, ""},
        // Items from the file are clamped to int, never wrapped.
        {"Index", INT_MIN, INT_MIN, ""},
        {"Index", "99999999999", INT_MAX - 1, ""},
    };
    // At the limits, INT_MIN stays put because subtracting 1 would overflow, and 99999999999 is
    // first clamped to INT_MAX and then lowered by 1.
    for (const auto& c : cases) {
        Json::Value config;
        config["type"] = "branch";
        config["trueNextBranchType"] = c.kind;
        config["trueNextItem"] = c.item;
        config["trueNextSection"] = c.section;
        config["branchTest"] = "Loop";
        // A start of 1 with a count of 1 holds on every loop, and it also holds here with no
        // owning playlist, so the true destination is taken.
        config["iterationStart"] = 1;
        config["iterationCount"] = 1;
        PlaylistEntryBranch branch(nullptr);
        ASSERT_TRUE(branch.Init(config));
        branch.StartPlaying();
        branch.Process();
        EXPECT_EQ(branch.GetNextItem(), c.expected) << c.kind;
        EXPECT_EQ(branch.GetNextSection(), c.section) << c.kind;
        // The expected type codes are 0 for None, 2 for Offset and 1 for Index as well as for the
        // empty and unknown kinds.
        int kind = std::string(c.kind) == "Offset" ? 2 : std::string(c.kind) == "None" ? 0 : 1;
        EXPECT_EQ(branch.GetNextBranchType(), kind) << c.kind;
    }
}

// A branch whose loop test always holds, going to the given destination.
Json::Value branchTo(const std::string& kind, int item, const std::string& section = "", const std::string& to = "") {
    // Sets no false destination, as the test cannot fail: counting from loop 1 in steps of 1
    // reaches every loop.
    Json::Value b;
    b["type"] = "branch";
    b["branchTest"] = "Loop";
    b["iterationStart"] = 1;
    b["iterationCount"] = 1;
    b["trueNextBranchType"] = kind;
    b["trueNextItem"] = item;
    b["trueNextSection"] = section;
    b["trueBranchPlaylist"] = to;
    return b;
}

// The same branch with a time test that holds all day in place of its loop test.
Json::Value allDay(Json::Value branch) {
    branch["branchTest"] = "Time";
    branch["startTime"] = "00:00:00";
    // An end hour of -1 means no end, so the window runs from 00:00:00 through the last second of
    // the day and needs no fixed clock.
    branch["compInfo"]["endHour"] = -1;
    return branch;
}

TEST_F(BranchTest, TheEngineFollowsTheChosenDestination) {
    // Has to be on disk before a branch in the main playlist names it.
    WritePlaylist("other", MakePlaylist("other", Entries({}), Entries({Mark("other")}), Entries({})));
    // The branch is itself item 1 of the main section, followed by a, b and c. Index 4 is
    // therefore c, and Offset 2 counted from the branch is b. After a jump the playlist continues
    // from there through the lead-out.
    struct Case {
        Json::Value branch;
        Calls expected;
    } cases[] = {
        {branchTo("Index", 4, "mainPlaylist"), {"Mark(c)", "Mark(end)"}},
        {branchTo("Index", 1, "leadOut"), {"Mark(end)"}},
        {branchTo("Offset", 2), {"Mark(b)", "Mark(c)", "Mark(end)"}},
        // The named playlist is queued while the branch is evaluated, so it plays right after it.
        {branchTo("Playlist", 0, "", "other"), {"Mark(other)", "Mark(a)", "Mark(b)", "Mark(c)", "Mark(end)"}},
        {allDay(branchTo("Playlist", 0, "", "other")), {"Mark(other)", "Mark(a)", "Mark(b)", "Mark(c)", "Mark(end)"}},
    };
    for (auto& c : cases) {
        // Each case overwrites the same playlist file and starts with an empty list of marks.
        calls.clear();
        WritePlaylist("main", MakePlaylist("main", Entries({}), Entries({c.branch, Mark("a"), Mark("b"), Mark("c")}),
                                           Entries({Mark("end")})));
        ASSERT_TRUE(Player::INSTANCE.StartPlaylist("main", 0));
        ASSERT_TRUE(RunUntilIdle());
        EXPECT_EQ(calls, c.expected) << c.branch.toStyledString();
    }
}

TEST_F(BranchTest, DestinationsBeyondAnyEntryEndThePlaylist) {
    // Adding INT_MAX to the current position, or subtracting 1 from INT_MIN, would overflow an int
    // and could land on a real entry. None of these may play b, nor the lead-out's end mark.
    for (const Json::Value& b : {branchTo("Offset", INT_MAX), branchTo("Index", INT_MAX, "leadOut"),
                                 branchTo("Index", INT_MIN, "mainPlaylist")}) {
        calls.clear();
        WritePlaylist("main",
                      MakePlaylist("main", Entries({}), Entries({Mark("a"), b, Mark("b")}), Entries({Mark("end")})));
        ASSERT_TRUE(Player::INSTANCE.StartPlaylist("main", 0));
        ASSERT_TRUE(RunUntilIdle());
        EXPECT_EQ(calls, Calls{"Mark(a)"}) << b.toStyledString();
    }
}

TEST_F(BranchTest, MQTTComparesTheLastMessageOnTheTopic) {
    const char* json = R"({"branchTest":"MQTT","mqttTopic":"show/mode","mqttMessage":"party"})";
    EXPECT_FALSE(evaluate(parse(json))); // no client
    TempDir dir;
    // A broker of the test's own on a free loopback port keeps it apart from any other broker on
    // the machine.
    int port = FreeLoopbackPort();
    // Without persistence no retained message survives from an earlier run. The user line keeps a
    // broker started as root from switching to another account.
    WriteWholeFile(dir.file("mosquitto.conf"), "listener " + std::to_string(port) +
                                                   " 127.0.0.1\npersistence false\nallow_anonymous true\nuser root\n");
    BackgroundProcess broker({"mosquitto", "-c", dir.file("mosquitto.conf")});
    // Repeats for about 5 s (100 tries, 50 ms apart), because the broker may not be listening yet
    // when the first message is sent. The -r flag makes the broker retain the message.
    auto publish = [&](const std::string& message) {
        int status = -1;
        for (int i = 0; i < 100 && status != 0; i++) {
            RunCapture("mosquitto_pub -h 127.0.0.1 -p " + std::to_string(port) + " -r -t show/mode -m " + message +
                           " 2>/dev/null",
                       &status);
            if (status != 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_EQ(status, 0);
    };
    // Retained before the client connects: the broker hands it over on subscription.
    publish("party");
    // The wildcard covers show/mode. It is set before the client is created, so it is in place
    // when the client subscribes.
    SetSetting("MQTTSubscribe", "show/#");
    MosquittoClient client("127.0.0.1", port, "");
    ASSERT_TRUE(client.Init("", "", ""));
    client.SetReady();
    // The branch reads this global pointer. It refers to a local object, so it must be null again
    // before the client goes out of scope.
    mqtt = &client;
    // Messages arrive on their own time, so the result is polled for up to 5 s (200 times 25 ms)
    // before it is judged by one last evaluation.
    auto holdsWithin = [&](bool expected) {
        for (int i = 0; i < 200 && evaluate(parse(json)) != expected; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return evaluate(parse(json)) == expected;
    };
    EXPECT_TRUE(holdsWithin(true));
    EXPECT_TRUE(evaluate(parse(json))); // reading leaves the cache as it is
    publish("quiet");
    EXPECT_TRUE(holdsWithin(false));
    // Without a topic the test fails, although the text equals the last message received.
    EXPECT_FALSE(evaluate(parse(R"({"branchTest":"MQTT","mqttMessage":"quiet"})")));
    mqtt = nullptr;
    SetSetting("MQTTSubscribe", "");
}

} // namespace
