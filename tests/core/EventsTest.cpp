#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Events.h"
#include "RecordingEventHandler.h"
#include "qlx-version.h"
#include "settings.h"

namespace {

// Binds topics for one test and unbinds them, with every handler, afterwards.
struct EventsFixture : public ::testing::Test {
    void bind(const std::string& topic, const std::string& name) {
        Events::AddCallback(topic, [this, name](const std::string& t, const std::string& p) {
            invoked.push_back(name + ":" + t + ":" + p);
        });
        topics.push_back(topic);
    }
    void addHandler(EventHandler* h) {
        Events::AddEventHandler(h);
        handlers.push_back(h);
    }
    ~EventsFixture() override {
        for (EventHandler* h : handlers)
            Events::RemoveEventHandler(h);
        for (const std::string& t : topics)
            Events::RemoveCallback(t);
    }
    std::vector<std::string> topics;
    std::vector<EventHandler*> handlers;
    std::vector<std::string> invoked;
};

} // namespace

TEST_F(EventsFixture, HandlerAddedLaterRegistersBoundTopicsInByteOrder) {
    bind("/set/playlist/#", "playlist");
    bind("/set/command/#", "command");
    bind("/set/command", "command");
    std::vector<std::string> log;
    RecordingHandler handler(log);
    addHandler(&handler);
    EXPECT_EQ(log, (std::vector<std::string>{"register /set/command", "register /set/command/#",
                                             "register /set/playlist/#"}));

    // Binding again replaces the function and registers the topic again.
    bind("/set/command", "replacement");
    EXPECT_EQ(log.back(), "register /set/command");
    Events::InvokeCallback("/set/command", "/set/command", "{}");
    EXPECT_EQ(invoked, std::vector<std::string>{"replacement:/set/command:{}"});
    Events::InvokeCallback("/unbound", "/unbound", "x");
    EXPECT_EQ(invoked.size(), 1u);

    log.clear();
    Events::RemoveEventHandler(&handler);
    handlers.clear();
    EXPECT_EQ(log,
              (std::vector<std::string>{"remove /set/command", "remove /set/command/#", "remove /set/playlist/#"}));
    EXPECT_FALSE(Events::HasEventHandlers());
}

TEST_F(EventsFixture, PublishReachesEveryHandlerAndReportsFailure) {
    EXPECT_TRUE(Events::Publish("anything", "with no handler"));
    std::vector<std::string> log;
    RecordingHandler failing(log, false), working(log);
    addHandler(&failing);
    addHandler(&working);
    EXPECT_TRUE(Events::HasEventHandlers());
    EXPECT_FALSE(Events::Publish("topic", "text"));
    EXPECT_FALSE(Events::Publish("number", 7));
    EXPECT_EQ(log, (std::vector<std::string>{"topic=text", "topic=text", "number=#7", "number=#7"}));
}

TEST_F(EventsFixture, WarningsArePublishedCompactOnlyWithAHandler) {
    EventWarningListener listener;
    std::list<std::string> warnings{"a", "b \"quoted\""};
    listener.handleWarnings(warnings); // nothing to publish to
    std::vector<std::string> log;
    RecordingHandler handler(log);
    addHandler(&handler);
    listener.handleWarnings(warnings);
    EXPECT_EQ(log, std::vector<std::string>{"warnings=[\"a\",\"b \\\"quoted\\\"\"]"});
}

TEST_F(EventsFixture, ReadyAndShutdownAnnouncements) {
    SetSetting("MQTTFrequency", 0);
    SetSetting("MQTTStatusFrequency", 0);
    std::vector<std::string> log;
    RecordingHandler handler(log);
    addHandler(&handler);
    Events::Ready();
    EXPECT_EQ(log, (std::vector<std::string>{"ready=#1", std::string("version=") + getQLXVersion(),
                                             std::string("branch=") + getQLXBranch()}));
    log.clear();
    Events::PrepareForShutdown();
    EXPECT_EQ(log, (std::vector<std::string>{"ready=#0", "prepare"}));
}

TEST_F(EventsFixture, PublishThreadSendsStatusAtItsPeriodsAndStopsAtShutdown) {
    Events::SetPlaylistStatusSource([] {
        Json::Value v;
        v["name"] = "show";
        return v;
    });
    Events::SetQLXDStatusSource([](Json::Value& status) { status["status_name"] = "idle"; });
    SetSetting("MQTTFrequency", 1);
    SetSetting("MQTTStatusFrequency", 2);
    std::vector<std::string> log;
    RecordingHandler handler(log);
    addHandler(&handler);

    Events::Ready();
    std::this_thread::sleep_for(std::chrono::milliseconds(3000 + 2500));
    // The first of each kind goes out one period after the 3-second start.
    EXPECT_GE(handler.count("playlist_details="), 2u);
    EXPECT_EQ(handler.count("qlxd_status="), 1u);
    Events::PrepareForShutdown();
    size_t afterShutdown = log.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(log.size(), afterShutdown);

    EXPECT_EQ(log[0], "ready=#1");
    EXPECT_NE(std::find(log.begin(), log.end(), "playlist_details={\n\t\"name\" : \"show\"\n}\n"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "qlxd_status={\n\t\"status_name\" : \"idle\"\n}\n"), log.end());
    Events::SetPlaylistStatusSource(nullptr);
    Events::SetQLXDStatusSource(nullptr);
}

TEST_F(EventsFixture, ShutdownWakesAWaitingPublishThread) {
    SetSetting("MQTTFrequency", 3600);
    SetSetting("MQTTStatusFrequency", 0);
    for (int delayMs : {100, 3500}) { // in the start delay, then in a long period
        Events::Ready();
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        auto start = std::chrono::steady_clock::now();
        Events::PrepareForShutdown();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << delayMs;
    }
}

TEST(EventsExit, ExitWithRunningPublishThreadIsClean) {
    EXPECT_EXIT(
        {
            SetSetting("MQTTFrequency", 3600);
            Events::Ready();
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
