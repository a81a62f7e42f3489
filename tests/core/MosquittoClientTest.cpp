/*
 * Tests an MQTT client by handing messages straight to MessageCallback, with no connection
 * involved. The Dispatch fixture binds three topics in the process-wide Events registry, and each
 * binding appends its own topic, the topic it was given and the payload to one list, so a single
 * string shows both the routing and what was passed on. Messages are routed only between SetReady
 * and PrepareForShutdown.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Events.h"
#include "MosquittoClient.h"
#include "Warnings.h"
#include "commands/MQTTCommand.h"
#include "settings.h"

// The client's own parts that need no broker: topics, dispatch to bound topics, the message cache and the "MQTT"
// command's arguments. Connections are tried against a real broker by the daemon's integration tests.
namespace {

struct Dispatch : public ::testing::Test {
    void SetUp() override {
        for (const char* topic : {"/set/command", "/set/command/#", "/system/shutdown"}) {
            Events::AddCallback(topic, [this, topic](const std::string& t, const std::string& p) {
                invoked.push_back(std::string(topic) + " " + t + " " + p);
            });
        }
        Events::AddEventHandler(&client);
    }
    // Events outlives the fixture and its callbacks capture this, so both the handler and the
    // bindings must go before client and invoked are destroyed.
    void TearDown() override {
        Events::RemoveEventHandler(&client);
        for (const char* topic : {"/set/command", "/set/command/#", "/system/shutdown"})
            Events::RemoveCallback(topic);
    }

    MosquittoClient client{"127.0.0.1", 1, ""};
    std::vector<std::string> invoked;
};

} // namespace

// The prefix is joined with a slash, and an empty one adds nothing. The prefix is not normalised,
// so "x/" gives a double slash. An empty HostName falls back to "QLX".
TEST(MosquittoClientTopics, BaseTopicFromPrefixAndHostName) {
    SetSetting("HostName", "");
    EXPECT_EQ(MosquittoClient("h", 1, "").GetBaseTopic(), "vantor/player/QLX");
    EXPECT_EQ(MosquittoClient("h", 1, "x/").GetBaseTopic(), "x//vantor/player/QLX");
    SetSetting("HostName", "garage");
    EXPECT_EQ(MosquittoClient("h", 1, "home").GetBaseTopic(), "home/vantor/player/garage");
    // Settings are shared by the process, and the Dispatch tests expect the fallback name in their
    // topics.
    SetSetting("HostName", "");
    // Until the broker answers, the warning stands.
    auto warnings = WarningHolder::GetWarnings();
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "MQTT Disconnected"), warnings.end());
}

TEST_F(Dispatch, MessagesReachTheFirstMatchingBoundTopicOnlyOnceReady) {
    const std::string base = "vantor/player/QLX";
    client.MessageCallback(base + "/set/command", "early");
    EXPECT_TRUE(invoked.empty());
    // A message that comes before SetReady is dropped entirely: it does not reach the cache
    // either.
    EXPECT_FALSE(client.CacheCheckMessage(base + "/set/command", "early"));

    client.SetReady();
    // In MQTT "#" also covers its parent level, so both "/set/command" bindings fit this topic,
    // yet only the exact one may be called.
    client.MessageCallback(base + "/set/command", "{}");
    // The callback gets the topic with the base removed but the part matched by "#" kept. The
    // empty payload leaves a trailing space in the recorded string.
    client.MessageCallback(base + "/set/command/Start Playlist/show", "");
    client.MessageCallback(base + "/system/shutdown", "now");
    client.MessageCallback(base + "/set/nothing", "z");
    client.MessageCallback("elsewhere/topic", "kept");
    EXPECT_EQ(invoked, (std::vector<std::string>{"/set/command /set/command {}",
                                                 "/set/command/# /set/command/Start Playlist/show ",
                                                 "/system/shutdown /system/shutdown now"}));
    // Every message is cached, also those that nothing was bound to.
    EXPECT_TRUE(client.CacheCheckMessage(base + "/set/nothing", "z"));
    EXPECT_TRUE(client.CacheCheckMessage("elsewhere/topic", "kept"));
}

TEST_F(Dispatch, CacheKeepsTheLastPayloadOfEachTopic) {
    client.SetReady();
    client.MessageCallback("t/a", "one");
    EXPECT_TRUE(client.CacheCheckMessage("t/a", "one"));
    // Asked twice because a check must not use up the cached entry.
    EXPECT_TRUE(client.CacheCheckMessage("t/a", "one"));
    // "on" is a prefix of "one": the whole payload has to be equal.
    EXPECT_FALSE(client.CacheCheckMessage("t/a", "on"));
    EXPECT_FALSE(client.CacheCheckMessage("t/b", "one"));
    client.MessageCallback("t/a", "two");
    EXPECT_FALSE(client.CacheCheckMessage("t/a", "one"));
    EXPECT_TRUE(client.CacheCheckMessage("t/a", "two"));
    // An empty payload is stored like any other and replaces "two".
    client.MessageCallback("t/a", "");
    EXPECT_TRUE(client.CacheCheckMessage("t/a", ""));
}

TEST_F(Dispatch, AfterShutdownPreparationNothingIsDelivered) {
    // Ready first, so that the silence below comes from PrepareForShutdown and not from a client
    // that was never ready.
    client.SetReady();
    client.PrepareForShutdown();
    client.MessageCallback("vantor/player/QLX/set/command", "{}");
    EXPECT_TRUE(invoked.empty());
}

TEST(MQTTCommandArgs, NeedsTopicAndMessage) {
    MQTTCommand command;
    EXPECT_TRUE(command.run({"only/topic"})->isError());
    EXPECT_EQ(command.run({"a/b", "m", "1"})->get(), "OK"); // no client: nothing is sent, still OK
    Json::Value d = command.getDescription();
    EXPECT_EQ(d["name"].asString(), "MQTT");
    EXPECT_EQ(d["args"].size(), 3u);
    EXPECT_EQ(d["args"][2]["default"].asString(), "false");
}
