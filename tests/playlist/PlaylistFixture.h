#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "Player.h"
#include "commands/Command.h"

using Calls = std::vector<std::string>;

// Records every run as "name(arg,...)"; the playlists of these tests use it to show which entries ran.
class MarkCommand : public Command {
public:
    MarkCommand(const std::string& n, Calls& calls) : Command(n), m_calls(calls) {}
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;

private:
    Calls& m_calls;
};

// A player with playlists written into the throwaway installation's media folder and a "Mark" command that
// records which command entries ran.
class PlaylistFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static void WritePlaylist(const std::string& name, const Json::Value& playlist);
    static Json::Value MakePlaylist(const std::string& name, Json::Value leadIn, Json::Value main, Json::Value leadOut,
                                    int repeat = 0);
    static Json::Value Mark(const std::string& text);
    static Json::Value Pause(double seconds);
    static Json::Value Entries(std::initializer_list<Json::Value> entries);

    // Drives the player as the main loop does until it is idle; false when it still plays after maxMs.
    static bool RunUntilIdle(int maxMs = 5000);
    // Drives the player for about this long.
    static void RunFor(int ms);

    Calls calls;
    std::unique_ptr<MarkCommand> mark;
};
