// The daemon's status report over the player and the scheduler: the text served over HTTP is shared between
// requests, so it must follow every change at once and equal the report made afresh.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "Player.h"
#include "QLXDStatus.h"
#include "ScheduleFixture.h"
#include "Warnings.h"
#include "common.h"
#include "jsonutils.h"
#include "settings.h"

namespace {

using DaemonStatus = SchedulerFixture;

Json::Value parsed(const std::string& text) {
    Json::Value report;
    EXPECT_TRUE(LoadJsonFromString(text, report)) << text;
    return report;
}

// The clock and uptime members may move on between two reads.
Json::Value withoutClock(Json::Value report) {
    for (const char* name : {"time", "timeStr", "timeStrFull", "dateStr", "uptime", "uptimeStr", "uptimeDays",
                             "uptimeHours", "uptimeMinutes", "uptimeSeconds", "uptimeTotalSeconds"})
        report.removeMember(name);
    return report;
}

TEST_F(DaemonStatus, TheSharedTextFollowsEveryChangeAtOnce) {
    const time_t now = time(nullptr);
    Start(now);
    struct Step {
        const char* what;
        std::function<void()> change;
        std::function<void(const Json::Value&)> check;
    };
    const std::vector<Step> steps = {
        {"idle", [] {}, [](const Json::Value& r) { EXPECT_EQ(r["status_name"], "idle"); }},
        {"scheduled start", [now] { Player::INSTANCE.StartScheduledPlaylist("Long", 0, 0, 0, 1, now, now + 600, 0); },
         [](const Json::Value& r) {
             EXPECT_EQ(r["status"], PLAYLIST_PLAYING);
             EXPECT_EQ(r["current_playlist"]["playlist"], "Long");
             EXPECT_EQ(r["current_playlist"]["index"], "1");
             EXPECT_EQ(r["scheduler"]["status"], "playing");
         }},
        // Neither the status nor the entry changes here.
        {"extended", [] { Player::INSTANCE.AdjustPlaylistStopTime(60); },
         [now](const Json::Value& r) {
             EXPECT_EQ(r["scheduler"]["currentPlaylist"]["actualEndTime"].asInt64(), now + 660);
         }},
        {"next item", [] { Player::INSTANCE.NextItem(); },
         [](const Json::Value& r) { EXPECT_EQ(r["current_playlist"]["index"], "2"); }},
        {"pause", [] { Player::INSTANCE.Pause(); },
         [](const Json::Value& r) { EXPECT_EQ(r["status_name"], "paused"); }},
        {"warning", [] { WarningHolder::AddWarning("Disk nearly full"); },
         [](const Json::Value& r) { EXPECT_EQ(r["warnings"][0], "Disk nearly full"); }},
        {"warning gone", [] { WarningHolder::RemoveWarning("Disk nearly full"); },
         [](const Json::Value& r) { EXPECT_FALSE(r.isMember("warnings")); }},
        {"time format", [] { SetSetting("TimeFormat", "[%H]"); },
         [](const Json::Value& r) { EXPECT_EQ(r["timeStr"].asString().front(), '['); }},
        {"stop", [] { Player::INSTANCE.StopNow(0); },
         [](const Json::Value& r) {
             EXPECT_EQ(r["status"], PLAYLIST_IDLE);
             EXPECT_EQ(r["current_playlist"]["playlist"], "");
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        Json::Value shared = parsed(*GetCurrentQLXDStatusText());
        Json::Value fresh;
        GetCurrentQLXDStatus(fresh);
        step.check(shared);
        // Both through text, as parsing gives numbers types of its own.
        EXPECT_EQ(withoutClock(shared), withoutClock(parsed(SaveJsonToString(fresh, ""))));
    }
}

// No engine call happens between the two reads: the elapsed time still moves on, as the main loop would see it.
TEST_F(DaemonStatus, ElapsedTimeMovesOnBetweenEngineCalls) {
    Start(time(nullptr));
    Player::INSTANCE.StartPlaylist("A", 0);
    EXPECT_EQ(parsed(*GetCurrentQLXDStatusText())["time_elapsed"], secondsToTime(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(parsed(*GetCurrentQLXDStatusText())["time_elapsed"], secondsToTime(1));
}

// Readers on many threads while the engine starts, steps and stops: every text is a whole report.
TEST_F(DaemonStatus, ConcurrentReadersAlwaysGetAWholeReport) {
    Start(time(nullptr));
    std::atomic<bool> done{false};
    std::atomic<int> broken{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; i++) {
        readers.emplace_back([&] {
            while (!done) {
                Json::Value report;
                if (!LoadJsonFromString(*GetCurrentQLXDStatusText(), report) || !report.isMember("scheduler"))
                    broken++;
            }
        });
    }
    for (int round = 0; round < 20; round++) {
        Player::INSTANCE.StartPlaylist("Long", 0);
        Player::INSTANCE.NextItem();
        Player::INSTANCE.Process();
        Player::INSTANCE.StopNow(0);
        Player::INSTANCE.Cleanup();
    }
    done = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(broken, 0);
}

} // namespace
