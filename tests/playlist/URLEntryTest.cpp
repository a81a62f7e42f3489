// The URL entry against a recording HTTP server on loopback.
#include <gtest/gtest.h>

#include "PlaylistFixture.h"
#include "RecordingServer.h"
#include "TestSupport.h"
#include "jsonutils.h"
#include "playlist/Playlist.h"

namespace {

// A null method or data leaves the key out altogether, which lets the tests see the entry's
// defaults.
Json::Value urlEntry(const std::string& url, const char* method, const char* data) {
    Json::Value e;
    e["type"] = "url";
    e["url"] = url;
    if (method)
        e["method"] = method;
    if (data)
        e["data"] = data;
    return e;
}

// The server is a member, so each test gets a new one, started before SetUp runs.
class URLEntryTest : public PlaylistFixture {
protected:
    RecordingServer server;
};

TEST_F(URLEntryTest, MethodsBodiesAndKeywords) {
    // The body is 10243 bytes long and ends in a mark of its own, so a cut anywhere would show.
    std::string big(10 * 1024, 'b');
    big += "end";
    // The first three fields configure the entry, the last three are what the server must have
    // received. "%t" becomes "url" in the path as well as in the body. Only the exact word "POST"
    // sends a body: "post" or no method at all ends up as a GET without data.
    struct Case {
        const char* path;
        const char* method;
        const char* data;
        const char* sentMethod;
        std::string sentPath;
        std::string sentBody;
    } cases[] = {
        {"/a", "POST", "x=%t", "POST", "/a", "x=url"},  {"/b", "post", "x=1", "GET", "/b", ""},
        {"/c", nullptr, "x=1", "GET", "/c", ""},        {"/d", "POST", nullptr, "POST", "/d", ""},
        {"/e", "POST", big.c_str(), "POST", "/e", big}, {"/f/%t", "GET", nullptr, "GET", "/f/url", ""},
    };
    for (const auto& c : cases) {
        // Clearing the record first makes sent[0] the request of this round.
        server.ClearRequests();
        Json::Value config = urlEntry(server.base() + c.path, c.method, c.data);
        auto entry = Playlist::CreateEntry(nullptr, config);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->StartPlaying(), 1) << c.path;
        // The request is carried out within StartPlaying, so the entry is finished without a
        // Process call.
        EXPECT_TRUE(entry->IsFinished()) << c.path;
        Json::Value sent = server.Requests();
        ASSERT_EQ(sent.size(), 1u) << c.path;
        EXPECT_EQ(sent[0]["method"].asString(), c.sentMethod) << c.path;
        EXPECT_EQ(sent[0]["path"].asString(), c.sentPath) << c.path;
        EXPECT_EQ(sent[0]["body"].asString(), c.sentBody) << c.path;
    }
}

TEST_F(URLEntryTest, ErrorAnswersSucceedAndFailedRequestsFinishTheEntry) {
    server.SetAnswers(LoadJsonFromString(R"({"/missing":[[404,"no"]],"/broken":[[500,"oops"]]})"));
    // Any HTTP answer counts as success, even 404 or 500. The result is 0 when nobody listens on
    // the port and for file and ftp addresses. The file named here normally exists on Linux, so
    // its 0 comes from the scheme.
    struct Case {
        std::string url;
        int result;
    } cases[] = {
        {server.base() + "/missing", 1},
        {server.base() + "/broken", 1},
        {"http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/x", 0},
        {"file:///etc/hostname", 0},
        {"ftp://127.0.0.1/x", 0},
    };
    for (const auto& c : cases) {
        Json::Value config = urlEntry(c.url, "GET", nullptr);
        auto entry = Playlist::CreateEntry(nullptr, config);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->StartPlaying(), c.result) << c.url;
        EXPECT_TRUE(entry->IsFinished()) << c.url;
    }
}

TEST_F(URLEntryTest, APlaylistGoesOnAfterARefusedConnection) {
    Json::Value refused = urlEntry("http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/", nullptr, nullptr);
    Json::Value ok = urlEntry(server.base() + "/ok", nullptr, nullptr);
    WritePlaylist("urls", MakePlaylist("urls", Entries({}), Entries({refused, ok, Mark("after")}), Entries({})));
    ASSERT_TRUE(Player::INSTANCE.StartPlaylist("urls", 0));
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(calls, Calls{"Mark(after)"});
    // The refused entry went to a port without a listener, so this server saw just the second one.
    // The Mark call shows that the playlist got to its last entry.
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0]["path"].asString(), "/ok");
}

} // namespace
