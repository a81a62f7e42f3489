#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "MediaFiles.h"
#include "TestSupport.h"
#include "commands/CommandManager.h"
#include "commands/MediaCommands.h"
#include "commands/VolumeCommands.h"
#include "common.h"
#include "log.h"
#include "mediaoutput/VLCPlayData.h"
#include "mediaoutput/mediaoutput.h"
#include "settings.h"

namespace {

bool registered(const std::string& name) {
    std::lock_guard<std::mutex> lock(runningMediaLock);
    return runningCommandMedia.count(name) != 0;
}

bool waitUntilGone(const std::string& name, int maxMs = 20000) {
    int64_t end = GetTimeMS() + maxMs;
    while (registered(name) && GetTimeMS() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !registered(name);
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

class MediaCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        UseVLCFileOutputs();
        MakeMedia("/music", "blip.flac", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.3");
        MakeMedia("/music", "long.flac", "-f lavfi -i sine=frequency=330:sample_rate=44100:duration=30");
    }
    void SetUp() override {
        QLXLogger::INSTANCE.SetLevel("MediaOut", LOG_EXCESS);
        QLXLogger::INSTANCE.SetLevel("Command", LOG_DEBUG);
    }
    void TearDown() override {
        QLXLogger::INSTANCE.SetLevel("MediaOut", LOG_INFO);
        QLXLogger::INSTANCE.SetLevel("Command", LOG_INFO);
    }
    std::string play(const std::vector<std::string>& args) { return playMedia.run(args)->get(); }
    std::string stop(const std::vector<std::string>& args) { return stopMedia.run(args)->get(); }
    PlayMediaCommand playMedia;
    StopMediaCommand stopMedia;
    StopAllMediaCommand stopAll;
};

} // namespace

TEST_F(MediaCommands, LoopCountSetsHowOftenTheFilePlays) {
    struct Case {
        std::vector<std::string> args;
        int plays;
    } cases[] = {{{"blip.flac", "3"}, 3},  {{"blip.flac", "1"}, 1},   {{"blip.flac", "0"}, 1},
                 {{"blip.flac", "-5"}, 1}, {{"blip.flac", "abc"}, 1}, {{"blip.flac", "2", "50"}, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        LogCapture log;
        EXPECT_EQ(play(c.args), "Playing");
        EXPECT_TRUE(registered("blip.flac"));
        ASSERT_TRUE(waitUntilGone("blip.flac"));
        std::string text = log.Text();
        EXPECT_EQ(count(text, "VLCOutput::Start("), 1) << text;
        EXPECT_EQ(count(text, "VLCOutput::Restart("), c.plays - 1) << text;
        EXPECT_EQ(count(text, "Removed cached VLCPlayData for file: \"blip.flac\""), 1) << text;
        EXPECT_EQ(count(text, "Volume Adjustment:"), c.args.size() > 2 ? 1 : 0) << text;
    }
}

TEST_F(MediaCommands, StopMediaMatchesTheNameExactlyAsItWasStarted) {
    EXPECT_EQ(stop({}), "Invalid Number of Arguments");
    EXPECT_EQ(play({"long.flac", "100"}), "Playing");
    for (const std::string& other : {std::string("LONG.flac"), getQLXMediaDir("/music/long.flac"), std::string("x")}) {
        LogCapture log;
        EXPECT_EQ(stop({other}), "Media Not Running");
        EXPECT_NE(log.Text().find("Media: \"" + other + "\" is not running so can't stop via command"),
                  std::string::npos);
    }
    EXPECT_TRUE(registered("long.flac"));
    EXPECT_EQ(stop({"long.flac"}), "Stopped");
    EXPECT_TRUE(waitUntilGone("long.flac"));
    EXPECT_EQ(stop({"long.flac"}), "Media Not Running");
}

TEST_F(MediaCommands, AFileThatDoesNotExistIsDroppedAtOnce) {
    EXPECT_EQ(play({"absent.mp3", "5"}), "Playing");
    EXPECT_FALSE(registered("absent.mp3"));
    EXPECT_EQ(stop({"absent.mp3"}), "Media Not Running");
}

TEST_F(MediaCommands, ASecondPlayOfTheSameNameTakesTheNameOver) {
    LogCapture log;
    EXPECT_EQ(play({"blip.flac", "2"}), "Playing");
    EXPECT_EQ(play({"blip.flac", "1000"}), "Playing");
    // The first plays out its two loops and goes without touching the second's entry.
    int64_t end = GetTimeMS() + 20000;
    while (count(log.Text(), "VLCOutput::~VLCOutput") < 1 && GetTimeMS() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(count(log.Text(), "VLCOutput::~VLCOutput"), 1);
    EXPECT_TRUE(registered("blip.flac"));
    EXPECT_EQ(count(log.Text(), "Removed cached VLCPlayData"), 0);
    EXPECT_EQ(stop({"blip.flac"}), "Stopped");
    EXPECT_TRUE(waitUntilGone("blip.flac"));
    EXPECT_EQ(count(log.Text(), "Removed cached VLCPlayData for file: \"blip.flac\""), 1);
}

TEST_F(MediaCommands, StopAllMediaStopsEveryNameInOrder) {
    EXPECT_EQ(stopAll.run({})->get(), "Stopped");
    MakeMedia("/music", "b.flac", "-f lavfi -i sine=frequency=220:sample_rate=44100:duration=30");
    EXPECT_EQ(play({"long.flac", "100"}), "Playing");
    EXPECT_EQ(play({"b.flac", "100"}), "Playing");
    LogCapture log;
    EXPECT_EQ(stopAll.run({})->get(), "Stopped");
    EXPECT_TRUE(waitUntilGone("long.flac"));
    EXPECT_TRUE(waitUntilGone("b.flac"));
    std::string text = log.Text();
    size_t b = text.find("Stopping: \"b.flac\"");
    size_t l = text.find("Stopping: \"long.flac\"");
    ASSERT_NE(b, std::string::npos) << text;
    ASSERT_NE(l, std::string::npos) << text;
    EXPECT_LT(b, l);
}

TEST_F(MediaCommands, StopRacingTheEndOfTheFileEndsEachPlayExactlyOnce) {
    std::mt19937 random(7);
    for (int round = 0; round < 30; round++) {
        SCOPED_TRACE(round);
        LogCapture log;
        EXPECT_EQ(play({"blip.flac", "2"}), "Playing");
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 250));
        std::string answer = stop({"blip.flac"});
        EXPECT_TRUE(answer == "Stopped" || answer == "Media Not Running") << answer;
        ASSERT_TRUE(waitUntilGone("blip.flac"));
        int64_t end = GetTimeMS() + 5000;
        while (count(log.Text(), "VLCOutput::~VLCOutput") < 1 && GetTimeMS() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::string text = log.Text();
        EXPECT_EQ(count(text, "VLCOutput::~VLCOutput"), 1) << text;
        EXPECT_EQ(count(text, "Removed cached VLCPlayData"), 1) << text;
    }
}

TEST(MediaAndVolumeCommands, AreRegisteredAtStartUp) {
    CommandManager::INSTANCE.Init();
    for (const char* name : {"Play Media", "Stop Media", "Stop All Media", "Volume Set", "Volume Adjust",
                             "Volume Increase", "Volume Decrease"})
        EXPECT_NE(CommandManager::INSTANCE.getCommand(name), nullptr) << name;
    Json::Value play = CommandManager::INSTANCE.getCommand("Play Media")->getDescription();
    EXPECT_EQ(play["args"][1]["default"].asString(), "1");
    EXPECT_EQ(play["args"][2]["min"].asInt(), -100);
    Json::Value set = CommandManager::INSTANCE.getCommand("Volume Set")->getDescription();
    EXPECT_EQ(set["args"][0]["adjustableGetValueURL"].asString(), "api/qlxd/volume?simple=true");
    CommandManager::INSTANCE.Cleanup();
}

TEST(VolumeCommands, SetAndStepTheVolumeWithinItsRange) {
    SetVolumeCommand set;
    AdjustVolumeCommand adjust;
    IncreaseVolumeCommand increase;
    DecreaseVolumeCommand decrease;
    struct Case {
        Command& command;
        int before;
        std::vector<std::string> args;
        int after;
        const char* answer;
    } cases[] = {
        {increase, 95, {"10"}, 100, "Volume Set"},
        {decrease, 3, {"10"}, 0, "Volume Set"},
        {decrease, 50, {"-10"}, 60, "Volume Set"},
        {increase, 50, {"-10"}, 40, "Volume Set"},
        {adjust, 50, {"-10"}, 40, "Volume Set"},
        {adjust, 50, {" +7x"}, 57, "Volume Set"},
        {set, 50, {"150"}, 100, "Volume Set"},
        {set, 50, {"-5"}, 0, "Volume Set"},
        {set, 50, {"abc"}, 0, "Volume Set"},
        {adjust, 50, {"abc"}, 50, "Volume Set"},
        {set, 50, {"20", "30"}, 50, "Not found"},
        {decrease, 50, {}, 50, "Not found"},
        // Sums past the range of an int still end at the edges.
        {increase, 90, {"2147483647"}, 100, "Volume Set"},
        {decrease, 10, {"-2147483648"}, 100, "Volume Set"},
        {adjust, 10, {"-99999999999999999999"}, 0, "Volume Set"},
        {set, 10, {"99999999999"}, 100, "Volume Set"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.command.name + " " + (c.args.empty() ? "" : c.args[0]));
        setVolume(c.before);
        auto result = c.command.run(c.args);
        EXPECT_EQ(result->get(), c.answer);
        EXPECT_EQ(result->isError(), std::string(c.answer) == "Not found");
        EXPECT_EQ(getVolume(), c.after);
    }
}
