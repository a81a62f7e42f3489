// The dynamic entry: entries from a file, a loopback URL and a fake plug-in endpoint.
#include <gtest/gtest.h>

#include "PlaylistFixture.h"
#include "RecordingServer.h"
#include "TestSupport.h"
#include "common.h"
#include "jsonutils.h"
#include "log.h"
#include "playlist/Playlist.h"
#include "playlist/PlaylistEntryDynamic.h"

namespace {

// An empty key adds no source member, for the subtypes that need none. A drain of 1 makes the
// entry ask for further batches after the first.
Json::Value dynamicEntry(const std::string& subType, const std::string& key, const std::string& value, int drain = 0) {
    Json::Value e;
    e["type"] = "dynamic";
    e["subType"] = subType;
    if (!key.empty())
        e[key] = value;
    e["drainQueue"] = drain;
    return e;
}

// A document of dynamic data holding these entries under the given member.
std::string document(const std::string& member, const Json::Value& entries) {
    // Written without indentation, so the text can be placed inside another JSON document.
    Json::Value d;
    d[member] = entries;
    return SaveJsonToString(d, "");
}

class DynamicEntryTest : public PlaylistFixture {
protected:
    // Plays [entry, Mark(after)] and returns the marks.
    Calls play(const Json::Value& entry) {
        // Cleared first so that a test can play several entries in turn. The after mark shows that
        // the playlist went on once the dynamic entry was done, whether or not it found something
        // to play.
        calls.clear();
        WritePlaylist("dyn", MakePlaylist("dyn", Entries({}), Entries({entry, Mark("after")}), Entries({})));
        EXPECT_TRUE(Player::INSTANCE.StartPlaylist("dyn", 0));
        EXPECT_TRUE(RunUntilIdle());
        return calls;
    }
    // Overwrites the same file on each call, and the entry reads it when it plays.
    Calls playFile(const std::string& text) {
        WriteWholeFile(dir.file("data.json"), text);
        return play(dynamicEntry("file", "dataFile", dir.file("data.json")));
    }

    TempDir dir;
};

// Which array comes first is a matter of rank, not of place in the text: mainPlaylist wins
// although leadIn is written before it, and leadOut wins over playlistEntries. Just one array
// plays, the others are ignored.
TEST_F(DynamicEntryTest, TheFirstArrayOfTheDocumentPlays) {
    struct Case {
        std::string text;
        Calls expected;
    } cases[] = {
        {R"({"leadIn":[MARK_li],"mainPlaylist":[MARK_m1,MARK_m2]})", {"Mark(m1)", "Mark(m2)", "Mark(after)"}},
        {R"({"playlistEntries":[MARK_p],"leadOut":[MARK_lo]})", {"Mark(lo)", "Mark(after)"}},
        {R"({"playlistEntries":[MARK_p]})", {"Mark(p)", "Mark(after)"}},
        // Nothing to play: the entry finishes and the playlist goes on.
        {R"({"playlistEntries":[]})", {"Mark(after)"}},
        {R"({"other":[MARK_p]})", {"Mark(after)"}},
        {R"({"mainPlaylist":{"type":"pause"}})", {"Mark(after)"}},
        {R"([1,2])", {"Mark(after)"}},
        {"not json", {"Mark(after)"}},
        {"", {"Mark(after)"}},
    };
    for (auto& c : cases) {
        // Replaces the MARK_ placeholders with real entries in the case's own text. No placeholder
        // may be the beginning of another, or the shorter one would be replaced inside the longer.
        for (const char* name : {"li", "m1", "m2", "p", "lo"})
            ReplaceString(c.text, std::string("MARK_") + name, SaveJsonToString(Mark(name), ""));
        EXPECT_EQ(playFile(c.text), c.expected) << c.text;
    }
    // A file that does not exist ends like an empty one: the entry finishes and the playlist goes
    // on.
    EXPECT_EQ(play(dynamicEntry("file", "dataFile", dir.file("missing.json"))), Calls{"Mark(after)"});
}

TEST_F(DynamicEntryTest, OnlyPlainEntryTypesAreAcceptedAndOneBadElementDropsTheBatch) {
    // Stands before the element under test, so a null current entry shows that the whole batch was
    // dropped and not just the bad element.
    std::string good = SaveJsonToString(Mark("good"), "");
    struct Case {
        const char* element;
        bool accepted;
    } cases[] = {
        {R"({"type":"pause","duration":0})", true},
        {R"({"type":"command","command":"Mark","args":["x"]})", true},
        {R"({"type":"effect","effectName":"none"})", true},
        {R"({"type":"remap","action":"none","source":1,"destination":2,"count":1,"loops":1})", true},
        {R"({"type":"script","scriptName":"none.sh"})", true},
        {R"({"type":"sequence","sequenceName":"none.vseq"})", true},
        {R"({"type":"url","url":"http://127.0.0.1:1/"})", true},
        {R"({"type":"media","mediaName":"a.mp3"})", true},
        {R"({"type":"both","mediaName":"a.mp3","sequenceName":"a.vseq"})", true},
        {R"({"type":"playlist","name":"x"})", false},
        {R"({"type":"dynamic","subType":"command"})", false},
        {R"({"type":"branch"})", false},
        {R"({"type":"plugin"})", false},
        {R"({"type":"image","modelName":"m","imagePath":"x"})", false},
        {R"({"type":"Pause","duration":0})", false},
        {R"("pause")", false},
        {R"({"type":"effect"})", false}, // its Init fails
    };
    for (const auto& c : cases) {
        LogCapture log;
        PlaylistEntryDynamic entry(nullptr);
        bool read = entry.ReadFromString(std::string("{\"playlistEntries\":[") + good + "," + c.element + "]}");
        // Acceptance is about the type and a successful Init; nothing is played here, so files
        // such as a.mp3 need not exist. Type names are case-sensitive, hence Pause is refused.
        EXPECT_EQ(read, c.accepted) << c.element;
        EXPECT_EQ(entry.GetCurrentEntry() != nullptr, c.accepted) << c.element;
        if (!c.accepted) {
            // A refusal has to leave a trace: either the type is not allowed, or the type is fine
            // and its Init failed.
            EXPECT_TRUE(log.Text().find("Invalid Playlist Entry Type") != std::string::npos ||
                        log.Text().find("Error initializing effect Playlist Entry") != std::string::npos)
                << c.element << log.Text();
        }
    }
    // The same through the player: the good mark in front of the refused entry must not play
    // either.
    EXPECT_EQ(playFile(R"({"playlistEntries":[)" + good + R"(,{"type":"playlist","name":"x"}]})"),
              Calls{"Mark(after)"});
}

TEST_F(DynamicEntryTest, CommandSubTypeFinishesAtOnce) {
    // Neither subtype brings any entries, so the entry must finish by itself or the after mark
    // would not be reached.
    EXPECT_EQ(play(dynamicEntry("command", "", "")), Calls{"Mark(after)"});
    EXPECT_EQ(play(dynamicEntry("unknown", "", "")), Calls{"Mark(after)"});
}

TEST_F(DynamicEntryTest, ReadTextIsLoggedByItsSizeOnly) {
    // The level is global, so it is saved here and put back at the end. Debug is the most
    // talkative of the levels used here and gives the text its best chance to slip into a line.
    int level = QLXLogger::INSTANCE.Playlist.level;
    QLXLogger::INSTANCE.Playlist.level = LOG_DEBUG;
    // The sizes count the whole text: 39 characters for the JSON document and 16 for the second
    // one. Both reads return false, the first because its array is empty, the second because it
    // does not parse.
    const struct {
        std::string text;
        const char* line;
    } cases[] = {{R"({"token":"s3cret","playlistEntries":[]})", "ReadFromString(): String: 39 bytes"},
                 {"s3cret, not JSON", "Error parsing JSON: 16 bytes"}};
    for (const auto& c : cases) {
        LogCapture log;
        PlaylistEntryDynamic entry(nullptr);
        EXPECT_FALSE(entry.ReadFromString(c.text));
        EXPECT_NE(log.Text().find(c.line), std::string::npos) << log.Text();
        // Looks at the lines of the Playlist log alone; other lines pass unchecked.
        for (const std::string& line : split(log.Text(), '\n'))
            EXPECT_TRUE(line.find("[Playlist]") == std::string::npos || line.find("s3cret") == std::string::npos)
                << line;
    }
    QLXLogger::INSTANCE.Playlist.level = level;
}

TEST_F(DynamicEntryTest, AGracefulStopEndsItAfterTheCurrentSubEntry) {
    // The 0.3 s pause leaves room to ask for the stop while the first sub-entry is still running.
    WriteWholeFile(dir.file("data.json"), document("playlistEntries", Entries({Pause(0.3), Mark("next")})));
    WritePlaylist("dyn", MakePlaylist("dyn", Entries({}),
                                      Entries({dynamicEntry("file", "dataFile", dir.file("data.json")), Mark("after")}),
                                      Entries({})));
    ASSERT_TRUE(Player::INSTANCE.StartPlaylist("dyn", 0));
    // The stop comes about 50 ms into the pause, and the check after it at about 150 ms, well
    // before the pause ends at 300 ms.
    RunFor(50);
    Player::INSTANCE.StopGracefully();
    RunFor(100);
    EXPECT_TRUE(Player::INSTANCE.IsPlaying()); // the pause plays to its end
    ASSERT_TRUE(RunUntilIdle());
    // Neither the next sub-entry nor the after mark has played: the stop ends the dynamic entry
    // and the playlist around it.
    EXPECT_TRUE(calls.empty());
}

// Adds a server that gives prepared answers and keeps the requests it receives.
class DynamicHttpTest : public DynamicEntryTest {
protected:
    RecordingServer server;
};

TEST_F(DynamicHttpTest, EntriesFromAURL) {
    server.SetAnswers(LoadJsonFromString(
        R"({"/list":[[200,)" + SaveJsonToString(document("mainPlaylist", Entries({Mark("fetched")})), "") + "]]}"));
    EXPECT_EQ(play(dynamicEntry("url", "url", server.base() + "/list")), (Calls{"Mark(fetched)", "Mark(after)"}));
    EXPECT_EQ(server.Requests()[0]["path"].asString(), "/list");
    // Only http and https are fetched.
    WriteWholeFile(dir.file("local.json"), document("mainPlaylist", Entries({Mark("local")})));
    // The file exists and holds a valid entry, so it is the scheme alone that keeps it from
    // playing.
    EXPECT_EQ(play(dynamicEntry("url", "url", "file://" + dir.file("local.json"))), Calls{"Mark(after)"});
}

TEST_F(DynamicHttpTest, APluginIsAskedForBatchesUntilItHasNoMore) {
    Json::Value answers;
    auto answer = [](const std::string& body) {
        Json::Value a(Json::arrayValue);
        a.append(200);
        a.append(body);
        return a;
    };
    // Answers to the same command are used up in order: a batch of two, a batch of one, then an
    // empty one that ends the entry.
    answers["loadNextItem"].append(answer(document("playlistEntries", Entries({Mark("a1"), Mark("a2")}))));
    answers["loadNextItem"].append(answer(document("playlistEntries", Entries({Mark("b1")}))));
    answers["loadNextItem"].append(answer(R"({"playlistEntries":[]})"));
    server.SetAnswers(answers);
    // The space and the & in the name have to be escaped, or the & would begin a new query
    // parameter. Draining is on, so the entry asks again after each batch.
    Json::Value entry = dynamicEntry("plugin", "pluginName", "my plug&in", 1);
    // Points the entry at the test's server in place of the default 127.0.0.1.
    entry["pluginHost"] = server.hostPort();
    LogCapture log;
    EXPECT_EQ(play(entry), (Calls{"Mark(a1)", "Mark(a2)", "Mark(b1)", "Mark(after)"}));
    EXPECT_NE(log.Text().find("no valid playlistEntries"), std::string::npos);

    std::vector<std::string> commands;
    Json::Value sent = server.Requests();
    for (const auto& r : sent) {
        std::string path = r["path"].asString();
        // Searching backwards from position 0 can match just at the start, so this tests for the
        // prefix.
        ASSERT_EQ(path.rfind("/plugin.php?plugin=my%20plug%26in&page=playlistCallback.php&nopage=1&command=", 0), 0u)
            << path;
        // The command is the last parameter, so it is whatever follows the last equals sign.
        commands.push_back(path.substr(path.rfind('=') + 1));
    }
    // A full round is prep, load and started. The third round stops after the load, because an
    // empty batch has nothing to start: 3 + 3 + 2 = 8 requests.
    EXPECT_EQ(commands, (std::vector<std::string>{"prepNextItem", "loadNextItem", "startedNextItem", "prepNextItem",
                                                  "loadNextItem", "startedNextItem", "prepNextItem", "loadNextItem"}));
    // The cookie the plug-in set comes back on every later call of the entry.
    EXPECT_EQ(sent[0]["cookie"].asString(), "");
    for (Json::ArrayIndex i = 1; i < sent.size(); i++)
        EXPECT_EQ(sent[i]["cookie"].asString(), "session=abc") << i;
}

TEST(DynamicPluginAddress, NameEscapedAndHostChecked) {
    // An empty host stands for 127.0.0.1. In the name, space, &, = and / become %20, %26, %3D and
    // %2F, so it stays a single query value.
    EXPECT_EQ(PlaylistEntryDynamic::PluginCallbackURL("", "a b&c=d/e", "loadNextItem"),
              "http://127.0.0.1/plugin.php?plugin=a%20b%26c%3Dd%2Fe&page=playlistCallback.php&nopage=1&"
              "command=loadNextItem");
    EXPECT_EQ(PlaylistEntryDynamic::PluginCallbackURL("player.local:8080", "p", "prepNextItem"),
              "http://player.local:8080/plugin.php?plugin=p&page=playlistCallback.php&nopage=1&command=prepNextItem");
    // The empty host is valid because it selects the default. IPv6 addresses need brackets, which
    // keep their colons apart from the one before the port.
    for (const char* host : {"", "player", "player-2.local", "10.0.0.5:80", "[::1]", "[fe80::1]:8080"})
        EXPECT_TRUE(PlaylistEntryDynamic::IsValidPluginHost(host)) << host;
    // A host is a name or address with an optional port from 1 to 65535, and nothing else: a path,
    // query, fragment, user part or space would change which address the finished URL points to.
    for (const char* host : {"a/b", "user@host", "h:0", "h:65536", "h:", "h:80/x", "h?x=1", "h#x", "[::1", "[x]",
                             "[::1]80", "h 1", "h:8a"})
        EXPECT_FALSE(PlaylistEntryDynamic::IsValidPluginHost(host)) << host;
    Json::Value config = LoadJsonFromString(R"({"type":"dynamic","subType":"plugin","pluginName":"p",
                                                "pluginHost":"evil.com/x?"})");
    // The host is checked when the entry is created, so a bad one is refused before any request
    // could be made.
    EXPECT_FALSE(Playlist::CreateEntry(nullptr, config));
}

} // namespace
