// The player's own parts: the "/player" resource, the MQTT playlist topics, scheduled runs and their stop time.
#include <gtest/gtest.h>

#include <ctime>
#include <future>
#include <thread>

#include <httpserver.hpp>

#include "CurlClient.h"
#include "Events.h"
#include "PlaylistFixture.h"
#include "commands/CommandManager.h"

namespace {

// Each test starts with playlist A on disk, four ten-second pauses in the main section and nothing
// around them. No test turns the loop for longer than 1.1 seconds, so a pause never runs out and
// the position moves only when the test moves it.
class PlayerTest : public PlaylistFixture {
protected:
    void SetUp() override {
        PlaylistFixture::SetUp();
        WritePlaylist(
            "A", MakePlaylist("A", Entries({}), Entries({Pause(10), Pause(10), Pause(10), Pause(10)}), Entries({})));
    }
};

TEST_F(PlayerTest, ServesStatusAtItsPathAndStatusOnly) {
    // Port 0 lets the system pick a free port, so the test can't collide with another server on
    // the machine. The real number can be read only after start().
    httpserver::webserver server(httpserver::create_webserver(0).bind_address("127.0.0.1").max_threads(2));
    // The last argument registers the whole path family, so requests below "/player" reach the
    // Player as well and not just the exact path.
    server.register_resource("/player", &Player::INSTANCE, true);
    server.start();
    std::string base = "http://127.0.0.1:" + std::to_string(server.get_bound_port());
    Player::INSTANCE.StartPlaylist("A", 0, 1);
    CurlReply plain = CurlClient::Fetch("GET", base + "/player");
    CurlReply status = CurlClient::Fetch("GET", base + "/player/status");
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.contentType, "application/json");
    Json::Value a, b;
    ASSERT_TRUE(Json::Reader().parse(plain.body, a));
    ASSERT_TRUE(Json::Reader().parse(status.body, b));
    const Json::Value& item = a["playlists"][0];
    EXPECT_EQ(item["name"].asString(), "A");
    EXPECT_EQ(item["status"].asInt(), PLAYLIST_PLAYING);
    // StartPlaylist was given 1, counted from zero, while the report counts from one, hence 2.
    EXPECT_EQ(item["position"].asInt(), 2);
    EXPECT_FALSE(item["scheduled"].asBool());
    // A run started by hand has no end, which the report shows as 0.
    EXPECT_EQ(item["stopTime"].asUInt64(), 0u);
    EXPECT_EQ(item["priority"].asInt(), 1);
    EXPECT_EQ(item["currentEntry"]["type"].asString(), "pause");
    EXPECT_EQ(item["details"]["mainPlaylist"].size(), 4u);
    EXPECT_EQ(b["playlists"][0]["name"], item["name"]);
    // Refused are a path one level too deep, an unknown neighbour of "status", and other methods
    // on the two paths that GET does serve.
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/player/status/x"}, {"GET", "/player/other"}, {"POST", "/player"}, {"PUT", "/player/status"}}) {
        SCOPED_TRACE(method + " " + path);
        CurlReply reply = CurlClient::Fetch(method, base + path, method == "GET" ? "" : "{}");
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.body, "Not Found");
    }
    server.stop();
}

// A command that holds its caller until the test lets it go.
class HoldCommand : public Command {
public:
    HoldCommand() : Command("Hold") {}
    // Reports that it was entered, then blocks the calling thread. One object can run only once,
    // because a second set_value on the same promise throws.
    std::unique_ptr<Result> run(const std::vector<std::string>&) override {
        entered.set_value();
        released.wait();
        return std::make_unique<Result>("held");
    }
    std::promise<void> entered;
    // Must be set before the command can run, as waiting on an empty shared_future is undefined.
    std::shared_future<void> released;
};

// One thread steps into the command entry and stays there while a second one reads the player. If
// a read needed something the first thread holds, it would not come back within the ten seconds.
TEST_F(PlayerTest, StatusReadsAndTheMainLoopNeverWaitForARunningCommand) {
    Json::Value hold;
    hold["type"] = "command";
    hold["command"] = "Hold";
    WritePlaylist("slow", MakePlaylist("slow", Entries({}), Entries({Pause(10), hold}), Entries({})));
    HoldCommand command;
    std::promise<void> release;
    command.released = release.get_future().share();
    CommandManager::INSTANCE.addCommand(&command);
    Player::INSTANCE.StartPlaylist("slow", 0);
    // The command is the second entry, so StartPlaylist returns during the pause and it is
    // NextItem that gets held. It needs a thread of its own, since this one has to release the
    // command later.
    std::thread starter([] { Player::INSTANCE.NextItem(); });
    // Without this wait the reads could finish before the command has even begun and would prove
    // nothing.
    command.entered.get_future().wait();

    // The async policy forces a real thread. A deferred task would never report ready from
    // wait_for.
    auto reads = std::async(std::launch::async, [] {
        Json::Value current;
        Player::INSTANCE.GetCurrentStatus(current);
        Player::INSTANCE.Process();
        return std::make_tuple(Player::INSTANCE.GetStatus(), Player::INSTANCE.IsPlaying(), current,
                               Player::INSTANCE.GetStatusJSON(), Player::INSTANCE.GetMqttStatusJSON());
    });
    // The outcome is only stored here and asserted further down. An ASSERT leaves the function at
    // once, and destroying the still joinable starter thread would terminate the program.
    bool answered = reads.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    release.set_value();
    starter.join();
    // The registry was given the address of a local object, so it has to go before the function
    // returns, and after the join, when the command is no longer running.
    CommandManager::INSTANCE.removeCommand(&command);
    ASSERT_TRUE(answered);
    auto [status, playing, current, statusJSON, mqtt] = reads.get();
    EXPECT_EQ(status, PLAYLIST_PLAYING);
    EXPECT_TRUE(playing);
    // While the command holds the player the reports show its entry as it started.
    EXPECT_EQ(current["current_playlist"]["playlist"].asString(), "slow");
    EXPECT_EQ(current["current_playlist"]["index"].asString(), "2");
    EXPECT_EQ(statusJSON["playlists"][0]["position"].asInt(), 2);
    EXPECT_EQ(statusJSON["playlists"][0]["currentEntry"]["command"].asString(), "Hold");
    EXPECT_EQ(mqtt["name"].asString(), "slow");
    EXPECT_EQ(mqtt["position"].asInt(), 2);
}

TEST_F(PlayerTest, MqttTopicsStartAndSteerPlaylists) {
    // The payload is an item counted from zero, so "3" is the fourth and last entry of A.
    Events::InvokeCallback("/set/playlist/#", "/set/playlist/A/start", "3");
    EXPECT_EQ(Player::INSTANCE.GetPosition(), 4);
    EXPECT_EQ(Player::INSTANCE.GetRepeat(), 0);
    // A topic that names no action leaves the running playlist where it is.
    Events::InvokeCallback("/set/playlist/#", "/set/playlist/A", "");
    EXPECT_EQ(Player::INSTANCE.GetPosition(), 4);
    // An empty payload means the first item, even though A is already playing at position 4.
    Events::InvokeCallback("/set/playlist/#", "/set/playlist/A/start", "");
    EXPECT_EQ(Player::INSTANCE.GetPosition(), 1);
    Events::InvokeCallback("/set/playlist/#", "/set/playlist/A/next", "");
    EXPECT_EQ(Player::INSTANCE.GetPosition(), 2);
    Events::InvokeCallback("/set/playlist/#", "/set/playlist/A/stop/now", "");
    EXPECT_EQ(Player::INSTANCE.GetStatus(), PLAYLIST_IDLE);
}

TEST_F(PlayerTest, HandStartKeepsTheScheduleOfTheSamePlaylistButClearsTheForceStop) {
    time_t now = time(nullptr);
    // As the checks below read them back, 5 is the priority, now + 600 the stop time and the final
    // 1 the stop method.
    Player::INSTANCE.StartScheduledPlaylist("A", 0, 1, 2, 5, now - 10, now + 600, 1);
    EXPECT_TRUE(Player::INSTANCE.WasScheduled());
    // Set directly, because a real forced stop would end the run whose schedule has to survive.
    Player::INSTANCE.forceStopped = true;
    Player::INSTANCE.StartPlaylist("A", 0);
    EXPECT_EQ(Player::INSTANCE.stopTime, now + 600);
    EXPECT_EQ(Player::INSTANCE.GetStopMethod(), 1);
    EXPECT_EQ(Player::INSTANCE.priority, 5);
    EXPECT_FALSE(Player::INSTANCE.forceStopped);
    EXPECT_FALSE(Player::INSTANCE.WasScheduled());
}

// The accepted change runs from -10800 to 43200 seconds, three hours back to twelve hours ahead.
// Both limits are tried together with the value one second beyond them.
TEST_F(PlayerTest, AdjustingTheStopTimeIsBoundedAndForScheduledRunsOnly) {
    EXPECT_FALSE(Player::INSTANCE.AdjustPlaylistStopTime(60)); // nothing plays
    Player::INSTANCE.StartPlaylist("A", 0);
    EXPECT_FALSE(Player::INSTANCE.AdjustPlaylistStopTime(60)); // started by hand
    time_t now = time(nullptr);
    Player::INSTANCE.StartScheduledPlaylist("A", 0, 0, 1, 1, now, now + 100, 0);
    EXPECT_TRUE(Player::INSTANCE.AdjustPlaylistStopTime(43200));
    EXPECT_FALSE(Player::INSTANCE.AdjustPlaylistStopTime(43201));
    EXPECT_FALSE(Player::INSTANCE.AdjustPlaylistStopTime(-10801));
    EXPECT_TRUE(Player::INSTANCE.AdjustPlaylistStopTime(-10800));
    // Accepted changes add up and refused ones leave no trace: 100 + 43200 - 10800 puts the stop
    // 32500 seconds after now.
    EXPECT_EQ(Player::INSTANCE.stopTime, now + 100 + 43200 - 10800);
}

TEST_F(PlayerTest, AStopMovedEarlierIsForcedWhenDue) {
    time_t now = time(nullptr);
    Player::INSTANCE.StartScheduledPlaylist("A", 0, 0, 1, 1, now - 100, now + 300, 1);
    // Moves the stop from now + 300 to now - 300, so it is already overdue when the loop next
    // checks.
    ASSERT_TRUE(Player::INSTANCE.AdjustPlaylistStopTime(-600));
    RunFor(1100); // the stop check runs once per second
    EXPECT_EQ(Player::INSTANCE.GetStatus(), PLAYLIST_IDLE);
    EXPECT_TRUE(Player::INSTANCE.forceStopped);
    EXPECT_EQ(Player::INSTANCE.forceStoppedPlaylist, "A");
}

TEST_F(PlayerTest, AScheduledGracefulStopOnTimeIsNotForced) {
    time_t now = time(nullptr);
    // The stop time has passed by a second and the stop method is 0, so the check begins a
    // graceful stop. The ten-second pause is still playing after 1.1 seconds, which keeps the
    // player in the stopping state instead of idle.
    Player::INSTANCE.StartScheduledPlaylist("A", 0, 0, 1, 1, now - 100, now - 1, 0);
    RunFor(1100);
    EXPECT_EQ(Player::INSTANCE.GetStatus(), PLAYLIST_STOPPING_GRACEFULLY);
    EXPECT_FALSE(Player::INSTANCE.forceStopped);
}

} // namespace
