// The player's own parts: the "/player" resource, the MQTT playlist topics, scheduled runs and their stop time.
#include <gtest/gtest.h>

#include <ctime>

#include <httpserver.hpp>

#include "CurlClient.h"
#include "Events.h"
#include "PlaylistFixture.h"

namespace {

class PlayerTest : public PlaylistFixture {
protected:
    void SetUp() override {
        PlaylistFixture::SetUp();
        WritePlaylist(
            "A", MakePlaylist("A", Entries({}), Entries({Pause(10), Pause(10), Pause(10), Pause(10)}), Entries({})));
    }
};

TEST_F(PlayerTest, ServesStatusAtItsPathAndStatusOnly) {
    httpserver::webserver server(httpserver::create_webserver(0).bind_address("127.0.0.1").max_threads(2));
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
    EXPECT_EQ(item["position"].asInt(), 2);
    EXPECT_FALSE(item["scheduled"].asBool());
    EXPECT_EQ(item["stopTime"].asUInt64(), 0u);
    EXPECT_EQ(item["priority"].asInt(), 1);
    EXPECT_EQ(item["currentEntry"]["type"].asString(), "pause");
    EXPECT_EQ(item["details"]["mainPlaylist"].size(), 4u);
    EXPECT_EQ(b["playlists"][0]["name"], item["name"]);
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/player/status/x"}, {"GET", "/player/other"}, {"POST", "/player"}, {"PUT", "/player/status"}}) {
        SCOPED_TRACE(method + " " + path);
        CurlReply reply = CurlClient::Fetch(method, base + path, method == "GET" ? "" : "{}");
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.body, "Not Found");
    }
    server.stop();
}

TEST_F(PlayerTest, MqttTopicsStartAndSteerPlaylists) {
    Events::InvokeCallback("/set/playlist/#", "/set/playlist/A/start", "3");
    EXPECT_EQ(Player::INSTANCE.GetPosition(), 4);
    EXPECT_EQ(Player::INSTANCE.GetRepeat(), 0);
    Events::InvokeCallback("/set/playlist/#", "/set/playlist/A", "");
    EXPECT_EQ(Player::INSTANCE.GetPosition(), 4);
    Events::InvokeCallback("/set/playlist/#", "/set/playlist/A/start", "");
    EXPECT_EQ(Player::INSTANCE.GetPosition(), 1);
    Events::InvokeCallback("/set/playlist/#", "/set/playlist/A/next", "");
    EXPECT_EQ(Player::INSTANCE.GetPosition(), 2);
    Events::InvokeCallback("/set/playlist/#", "/set/playlist/A/stop/now", "");
    EXPECT_EQ(Player::INSTANCE.GetStatus(), PLAYLIST_IDLE);
}

TEST_F(PlayerTest, HandStartKeepsTheScheduleOfTheSamePlaylistButClearsTheForceStop) {
    time_t now = time(nullptr);
    Player::INSTANCE.StartScheduledPlaylist("A", 0, 1, 2, 5, now - 10, now + 600, 1);
    EXPECT_TRUE(Player::INSTANCE.WasScheduled());
    Player::INSTANCE.forceStopped = true;
    Player::INSTANCE.StartPlaylist("A", 0);
    EXPECT_EQ(Player::INSTANCE.stopTime, now + 600);
    EXPECT_EQ(Player::INSTANCE.GetStopMethod(), 1);
    EXPECT_EQ(Player::INSTANCE.priority, 5);
    EXPECT_FALSE(Player::INSTANCE.forceStopped);
    EXPECT_FALSE(Player::INSTANCE.WasScheduled());
}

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
    EXPECT_EQ(Player::INSTANCE.stopTime, now + 100 + 43200 - 10800);
}

TEST_F(PlayerTest, AStopMovedEarlierIsForcedWhenDue) {
    time_t now = time(nullptr);
    Player::INSTANCE.StartScheduledPlaylist("A", 0, 0, 1, 1, now - 100, now + 300, 1);
    ASSERT_TRUE(Player::INSTANCE.AdjustPlaylistStopTime(-600));
    RunFor(1100); // the stop check runs once per second
    EXPECT_EQ(Player::INSTANCE.GetStatus(), PLAYLIST_IDLE);
    EXPECT_TRUE(Player::INSTANCE.forceStopped);
    EXPECT_EQ(Player::INSTANCE.forceStoppedPlaylist, "A");
}

TEST_F(PlayerTest, AScheduledGracefulStopOnTimeIsNotForced) {
    time_t now = time(nullptr);
    Player::INSTANCE.StartScheduledPlaylist("A", 0, 0, 1, 1, now - 100, now - 1, 0);
    RunFor(1100);
    EXPECT_EQ(Player::INSTANCE.GetStatus(), PLAYLIST_STOPPING_GRACEFULLY);
    EXPECT_FALSE(Player::INSTANCE.forceStopped);
}

} // namespace
