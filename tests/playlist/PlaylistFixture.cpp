/*
 * Sets up and drives the process-wide player for playlist tests. The builders return plain JSON,
 * WritePlaylist stores it under the playlist's name in the media folder, and a test then starts it
 * by name and lets RunUntilIdle or RunFor call Process about once a millisecond. Player and
 * command manager are singletons shared by the tests of a process, so what a test adds to them,
 * the Mark command above all, has to be taken out again in TearDown.
 */
#include "PlaylistFixture.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "TestSupport.h"
#include "commands/CommandManager.h"
#include "common.h"
#include "jsonutils.h"
#include "settings.h"

std::unique_ptr<Command::Result> MarkCommand::run(const std::vector<std::string>& args) {
    // Arguments "a" and "b" give "Mark(a,b)"; without arguments it is "Mark()".
    std::string call = name + "(";
    for (size_t i = 0; i < args.size(); i++)
        call += (i ? "," : "") + args[i];
    m_calls.push_back(call + ")");
    return std::make_unique<Result>("marked");
}

void PlaylistFixture::SetUp() {
    // The singletons are initialised only while the global playlist pointer is still null, and the
    // config folder is made before them.
    if (!playlist) {
        std::filesystem::create_directories(getQLXMediaDir("/config"));
        Player::INSTANCE.Init();
        CommandManager::INSTANCE.Init();
    }
    // The command holds a reference to this test's calls, so each test needs a new one. The
    // fixture keeps the ownership and the manager gets a bare pointer.
    mark = std::make_unique<MarkCommand>("Mark", calls);
    CommandManager::INSTANCE.addCommand(mark.get());
    std::filesystem::create_directories(getQLXMediaDir("/playlists"));
}

void PlaylistFixture::TearDown() {
    // The player stops first, so that no entry can still run Mark. The command is then
    // unregistered while the object behind the pointer is alive.
    Player::INSTANCE.StopNow(0);
    Player::INSTANCE.Cleanup();
    CommandManager::INSTANCE.removeCommand(mark.get());
    std::filesystem::remove_all(getQLXMediaDir("/playlists"));
}

void PlaylistFixture::WritePlaylist(const std::string& name, const Json::Value& playlist) {
    WriteWholeFile(getQLXMediaDir("/playlists/") + name + ".json", SaveJsonToString(playlist, "  "));
}

Json::Value PlaylistFixture::MakePlaylist(const std::string& name, Json::Value leadIn, Json::Value main,
                                          Json::Value leadOut, int repeat) {
    Json::Value p;
    p["name"] = name;
    p["repeat"] = repeat;
    p["leadIn"] = leadIn;
    p["mainPlaylist"] = main;
    p["leadOut"] = leadOut;
    return p;
}

Json::Value PlaylistFixture::Mark(const std::string& text) {
    Json::Value e;
    e["type"] = "command";
    e["command"] = "Mark";
    e["args"].append(text);
    return e;
}

Json::Value PlaylistFixture::Pause(double seconds) {
    Json::Value e;
    e["type"] = "pause";
    e["duration"] = seconds;
    return e;
}

Json::Value PlaylistFixture::Entries(std::initializer_list<Json::Value> entries) {
    // Starting from an array makes an empty list come out as [] and not as null.
    Json::Value a(Json::arrayValue);
    for (const auto& e : entries)
        a.append(e);
    return a;
}

bool PlaylistFixture::RunUntilIdle(int maxMs) {
    int64_t end = GetTimeMS() + maxMs;
    while (Player::INSTANCE.IsPlaying() && GetTimeMS() < end) {
        Player::INSTANCE.Process();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The player is asked again, so a playlist that ends right at the deadline still counts as
    // finished.
    return !Player::INSTANCE.IsPlaying();
}

void PlaylistFixture::RunFor(int ms) {
    int64_t end = GetTimeMS() + ms;
    while (GetTimeMS() < end) {
        // Once the player is idle the rest of the time is simply waited out.
        if (Player::INSTANCE.IsPlaying())
            Player::INSTANCE.Process();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
