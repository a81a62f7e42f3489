// The playlist commands run through the registry against a real player: the answer text and what the player does.
#include <gtest/gtest.h>

#include <functional>

#include "PlaylistFixture.h"
#include "commands/CommandManager.h"

namespace {

// A_STOPPED: A played and was stopped, so the player still carries its name.
enum class Before { IDLE, A_AT_2, B_PLAYING, A_STOPPED };

// One row of the table: the state to set up, the command to run in it, the exact answer, and a
// check of the player afterwards. The check may itself steer the player, so it has to come last.
struct Case {
    // Shown with a failure, as all rows run inside one test and would otherwise look alike.
    const char* what;
    Before before;
    const char* command;
    // Passed on as plain strings, so numbers and flags are parsed by the commands. That is why the
    // spelling of a flag, such as "True" against "true", gets rows of its own.
    std::vector<std::string> args;
    const char* answer;
    // A std::function holds both the plain function isIdle and the lambdas below, which carry
    // their expected values with them.
    std::function<void(Player&)> check;
};

void isIdle(Player& p) {
    EXPECT_EQ(p.GetStatus(), PLAYLIST_IDLE);
}

// Builds a check that captures by copy. The name often refers to a temporary string that is gone
// long before the row is run, so a capture by reference would dangle.
std::function<void(Player&)> plays(const std::string& name, int repeat, int position, int status = PLAYLIST_PLAYING) {
    return [=](Player& p) {
        EXPECT_EQ(p.GetStatus(), status);
        EXPECT_EQ(p.GetPlaylistName(), name);
        EXPECT_EQ(p.GetRepeat(), repeat);
        // Position 0 means that the position is not checked, which the random start needs because
        // its item differs from run to run. Real positions count from one.
        if (position) {
            EXPECT_EQ(p.GetPosition(), position);
        }
    };
}

std::function<void(Player&)> status(int code) {
    return [=](Player& p) { EXPECT_EQ(p.GetStatus(), code); };
}

// After the current entry is skipped, the inserted playlist (or none) plays in its place.
std::function<void(Player&)> insertedAfterCurrent(const std::string& name) {
    // The entries last ten seconds, so the check skips the current one to reach the insert. An
    // empty name expects that nothing was inserted.
    return [=](Player& p) {
        p.NextItem();
        EXPECT_EQ(p.GetInfo()["inserted"].asString(), name);
    };
}

// Makes no step first, so an immediate insert has to be in place as soon as the command returns.
std::function<void(Player&)> insertedNow(const std::string& name) {
    return [=](Player& p) { EXPECT_EQ(p.GetInfo()["inserted"].asString(), name); };
}

// A stop by command counts as forced from the moment it is asked for, even while a graceful stop
// is still playing its entry out.
std::function<void(Player&)> forceStoppedWith(int code) {
    return [=](Player& p) {
        EXPECT_EQ(p.GetStatus(), code);
        EXPECT_TRUE(p.forceStopped);
    };
}

// The answer text doesn't tell whether anything happened: "Playlist Starting" also comes back for
// item 9 of a three-entry list and for a playlist that is left running. Only the check shows the
// effect. Items in the commands count from one, so "3" gives position 3, and anything below one or
// without digits starts at the first entry. The lowest int is tried because taking one from it
// would overflow. The "if not running" rows tell a playlist that is playing from one that merely
// played last.
const Case CASES[] = {
    {"start without arguments", Before::IDLE, "Start Playlist", {}, "Playlist is a requirement argument", isIdle},
    {"start", Before::IDLE, "Start Playlist", {"A"}, "Playlist Starting", plays("A", 0, 1)},
    {"start repeating", Before::IDLE, "Start Playlist", {"A", "true"}, "Playlist Starting", plays("A", 1, 1)},
    {"start repeat 1", Before::IDLE, "Start Playlist", {"A", "1"}, "Playlist Starting", plays("A", 1, 1)},
    {"only true and 1 are true", Before::IDLE, "Start Playlist", {"A", "True"}, "Playlist Starting", plays("A", 0, 1)},
    {"if not running: already running",
     Before::A_AT_2,
     "Start Playlist",
     {"A", "false", "1"},
     "Playlist Starting",
     plays("A", 0, 2)},
    {"if not running: the same one ended",
     Before::A_STOPPED,
     "Start Playlist",
     {"A", "false", "1"},
     "Playlist Starting",
     plays("A", 0, 1)},
    {"if not running: another plays",
     Before::B_PLAYING,
     "Start Playlist",
     {"A", "false", "1"},
     "Playlist Starting",
     plays("A", 0, 1)},
    {"toggle stops gracefully",
     Before::A_AT_2,
     "Toggle Playlist",
     {"A"},
     "Playlist Stopping",
     forceStoppedWith(PLAYLIST_STOPPING_GRACEFULLY)},
    {"toggle stops now",
     Before::A_AT_2,
     "Toggle Playlist",
     {"A", "false", "Now"},
     "Playlist Stopping",
     forceStoppedWith(PLAYLIST_IDLE)},
    {"toggle stops after loop",
     Before::A_AT_2,
     "Toggle Playlist",
     {"A", "false", "After Loop"},
     "Playlist Stopping",
     forceStoppedWith(PLAYLIST_STOPPING_GRACEFULLY_AFTER_LOOP)},
    {"toggle stop type is exact",
     Before::A_AT_2,
     "Toggle Playlist",
     {"A", "false", "now"},
     "Playlist Stopping",
     status(PLAYLIST_STOPPING_GRACEFULLY)},
    {"toggle starts over another", Before::B_PLAYING, "Toggle Playlist", {"A"}, "Playlist Starting", plays("A", 0, 1)},
    {"toggle starts when idle", Before::IDLE, "Toggle Playlist", {"A", "true"}, "Playlist Starting", plays("A", 1, 1)},
    {"at item 3", Before::IDLE, "Start Playlist At Item", {"A", "3"}, "Playlist Starting", plays("A", 0, 3)},
    {"at item 0", Before::IDLE, "Start Playlist At Item", {"A", "0"}, "Playlist Starting", plays("A", 0, 1)},
    {"at item without digits",
     Before::IDLE,
     "Start Playlist At Item",
     {"A", "x"},
     "Playlist Starting",
     plays("A", 0, 1)},
    {"at the lowest item",
     Before::IDLE,
     "Start Playlist At Item",
     {"A", "-2147483648"},
     "Playlist Starting",
     plays("A", 0, 1)},
    {"at the highest item", Before::IDLE, "Start Playlist At Item", {"A", "2147483647"}, "Playlist Starting", isIdle},
    {"at item if not running, the same one ended",
     Before::A_STOPPED,
     "Start Playlist At Item",
     {"A", "2", "false", "true"},
     "Playlist Starting",
     plays("A", 0, 2)},
    {"at item past the end", Before::IDLE, "Start Playlist At Item", {"A", "9"}, "Playlist Starting", isIdle},
    {"at item of the playing one",
     Before::A_AT_2,
     "Start Playlist At Item",
     {"A", "3", "true"},
     "Playlist Starting",
     plays("A", 1, 3)},
    {"at item if not running",
     Before::A_AT_2,
     "Start Playlist At Item",
     {"A", "3", "true", "true"},
     "Playlist Starting",
     plays("A", 0, 2)},
    {"at random item",
     Before::IDLE,
     "Start Playlist At Random Item",
     {"A", "1"},
     "Playlist Starting",
     plays("A", 1, 0)},
    {"at random if not running",
     Before::A_AT_2,
     "Start Playlist At Random Item",
     {"A", "0", "true"},
     "Playlist Starting",
     plays("A", 0, 2)},
    {"insert after current",
     Before::A_AT_2,
     "Insert Playlist After Current",
     {"B"},
     "Playlist Inserted",
     insertedAfterCurrent("B")},
    {"insert if not running, same name",
     Before::A_AT_2,
     "Insert Playlist After Current",
     {"A", "1", "1", "true"},
     "Playlist Inserted",
     insertedAfterCurrent("")},
    {"insert if not running, the same one ended",
     Before::A_STOPPED,
     "Insert Playlist Immediate",
     {"A", "0", "0", "true"},
     "Playlist Inserted",
     plays("A", 0, 1)},
    {"insert flag is exact",
     Before::A_AT_2,
     "Insert Playlist After Current",
     {"A", "1", "1", "TRUE"},
     "Playlist Inserted",
     insertedAfterCurrent("A")},
    {"insert immediate",
     Before::A_AT_2,
     "Insert Playlist Immediate",
     {"B", "2", "5"},
     "Playlist Inserted",
     insertedNow("B")},
    {"insert when idle plays it",
     Before::IDLE,
     "Insert Playlist Immediate",
     {"B"},
     "Playlist Inserted",
     plays("B", 0, 1)},
    {"insert random as next",
     Before::A_AT_2,
     "Insert Random Item From Playlist",
     {"B", "yes"},
     "Playlist Inserted",
     insertedAfterCurrent("B")},
    {"insert random immediate",
     Before::A_AT_2,
     "Insert Random Item From Playlist",
     {"B", "1"},
     "Playlist Inserted",
     insertedNow("B")},
    {"stop now while idle", Before::IDLE, "Stop Now", {}, "Stopped", isIdle},
    {"stop now", Before::A_AT_2, "Stop Now", {}, "Stopped", forceStoppedWith(PLAYLIST_IDLE)},
    {"stop gracefully",
     Before::A_AT_2,
     "Stop Gracefully",
     {},
     "Stopping",
     forceStoppedWith(PLAYLIST_STOPPING_GRACEFULLY)},
    {"stop gracefully after loop",
     Before::A_AT_2,
     "Stop Gracefully",
     {"true"},
     "Stopping",
     status(PLAYLIST_STOPPING_GRACEFULLY_AFTER_LOOP)},
    {"stop gracefully flag is exact",
     Before::A_AT_2,
     "Stop Gracefully",
     {"TRUE"},
     "Stopping",
     status(PLAYLIST_STOPPING_GRACEFULLY)},
    {"restart item", Before::A_AT_2, "Restart Playlist Item", {}, "Restarting", plays("A", 0, 2)},
    {"next item ignores arguments",
     Before::A_AT_2,
     "Next Playlist Item",
     {"x", "y"},
     "Next Item Playing",
     plays("A", 0, 3)},
    {"prev item", Before::A_AT_2, "Prev Playlist Item", {}, "Prev Item Playing", plays("A", 0, 1)},
    {"pause", Before::A_AT_2, "Pause Playlist", {}, "Playlist Paused", status(PLAYLIST_PAUSED)},
    {"resume when not paused", Before::A_AT_2, "Resume Playlist", {}, "Playlist Resumed", status(PLAYLIST_PLAYING)},
};

// Both playlists are on disk before the table runs. Their pauses last ten seconds, so within a row
// the position changes only through the command or the check.
class PlaylistCommandsTest : public PlaylistFixture {
protected:
    void SetUp() override {
        PlaylistFixture::SetUp();
        // The rows depend on A having three entries: item 3 is the last that can be started, and
        // item 9 lies past the end.
        WritePlaylist("A", MakePlaylist("A", Entries({}), Entries({Pause(10), Pause(10), Pause(10)}), Entries({})));
        WritePlaylist("B", MakePlaylist("B", Entries({}), Entries({Pause(10), Pause(10)}), Entries({})));
    }
};

// All rows share the one player, so each row first clears what the row before left behind and then
// builds its own starting state.
TEST_F(PlaylistCommandsTest, AnswersAndPlayerCalls) {
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.what);
        // Needed before every row, since a row may leave a playlist playing, paused or stopping.
        Player::INSTANCE.StopNow(0);
        // StartPlaylist counts from zero, so 1 puts A at its second entry, the 2 that the rows
        // expect. Starting also clears the force stop record, so a record found by the check was
        // made by the command of that row. IDLE needs no branch, as the stop above already gives
        // it.
        if (c.before == Before::A_AT_2)
            Player::INSTANCE.StartPlaylist("A", 0, 1);
        else if (c.before == Before::B_PLAYING)
            Player::INSTANCE.StartPlaylist("B", 0);
        else if (c.before == Before::A_STOPPED) {
            // Leaves an idle player that still carries the name A. A command that compared names
            // only would take A for running and not start it.
            Player::INSTANCE.StartPlaylist("A", 0);
            Player::INSTANCE.StopNow(0);
        }
        auto result = CommandManager::INSTANCE.run(c.command, c.args);
        // Holds for every row, also where the required playlist argument is missing or the item
        // doesn't exist: the command finishes at once and tells of the problem in its text at
        // most, not through the error flag.
        EXPECT_TRUE(result->isDone());
        EXPECT_FALSE(result->isError());
        EXPECT_EQ(result->get(), c.answer);
        EXPECT_EQ(result->contentType(), "text/plain");
        c.check(Player::INSTANCE);
    }
}

// Stopping by command records both the flag and the name of the stopped playlist.
TEST_F(PlaylistCommandsTest, AStartClearsTheForceStopRecord) {
    Player::INSTANCE.StartPlaylist("A", 0);
    CommandManager::INSTANCE.run("Stop Now", std::vector<std::string>{});
    EXPECT_TRUE(Player::INSTANCE.forceStopped);
    EXPECT_EQ(Player::INSTANCE.forceStoppedPlaylist, "A");
    // Another playlist is started on purpose: the record is cleared by any successful start shown
    // here, not just by restarting A.
    CommandManager::INSTANCE.run("Start Playlist", std::vector<std::string>{"B"});
    EXPECT_FALSE(Player::INSTANCE.forceStopped);
    EXPECT_EQ(Player::INSTANCE.forceStoppedPlaylist, "");
}

TEST_F(PlaylistCommandsTest, DescriptionsOfArguments) {
    Json::Value start = CommandManager::INSTANCE.getDescriptions();
    Json::Value byName;
    // The descriptions come as a list. Keying them by name keeps the checks free of the order in
    // which the commands are listed.
    for (const auto& d : start)
        byName[d["name"].asString()] = d;
    EXPECT_EQ(byName["Start Playlist"]["args"][0]["contentListUrl"].asString(), "api/playlists/playable");
    // The range 1 to 100 is only described and not enforced when the command runs: the table above
    // passes 0 and 2147483647 and gets the normal answer.
    EXPECT_EQ(byName["Start Playlist At Item"]["args"][1]["min"].asInt(), 1);
    EXPECT_EQ(byName["Start Playlist At Item"]["args"][1]["max"].asInt(), 100);
    EXPECT_EQ(byName["Toggle Playlist"]["args"][2]["contents"].size(), 3u);
    // Agrees with the row that toggles A without naming a stop type and ends up stopping
    // gracefully.
    EXPECT_EQ(byName["Toggle Playlist"]["args"][2]["default"].asString(), "Gracefully");
    EXPECT_EQ(byName["Insert Playlist Immediate"]["args"][1]["default"].asString(), "0");
    // The minimum has to let -1 through, the value the engine tests pass as third argument to
    // insert a playlist whole.
    EXPECT_EQ(byName["Insert Playlist After Current"]["args"][2]["min"].asInt(), -1);
    // Compared letter by letter, including the two spaces between the sentences.
    EXPECT_EQ(byName["Insert Random Item From Playlist"]["description"].asString(),
              "Run a random item from the given playlist.  When complete, resumes the original playlist.");
    EXPECT_FALSE(byName["Stop Gracefully"]["args"][0]["optional"].asBool());
}

} // namespace
