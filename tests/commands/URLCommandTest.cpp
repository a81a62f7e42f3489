#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <httpserver.hpp>

#include "CurlManager.h"
#include "RecordingCommand.h"
#include "TestSupport.h"
#include "commands/CommandManager.h"
#include "commands/EventCommands.h"
#include "commands/URLCommand.h"
#include "jsonutils.h"
#include "log.h"
#include "urlutils.h"

namespace {

using httpserver::http_request;
using httpserver::http_response;
using httpserver::string_response;
using Response = std::shared_ptr<http_response>;

// Answers every method with what it received, as JSON, and keeps the bodies it was sent.
class EchoResource : public httpserver::http_resource {
public:
    Response render(const http_request& req) override {
        Json::Value seen;
        seen["method"] = req.get_method();
        seen["content"] = req.get_content();
        seen["contentType"] = req.get_header("Content-Type");
        std::lock_guard<std::mutex> l(lock);
        bodies.push_back(req.get_content());
        return std::make_shared<string_response>(SaveJsonToString(seen, ""), 200, "application/json");
    }
    std::vector<std::string> Bodies() {
        std::lock_guard<std::mutex> l(lock);
        return bodies;
    }

private:
    std::mutex lock;
    std::vector<std::string> bodies;
};

class PageResource : public httpserver::http_resource {
public:
    PageResource(int code, std::string body, std::string type, std::string location = "")
        : code(code), body(std::move(body)), type(std::move(type)), location(std::move(location)) {}
    Response render_GET(const http_request&) override {
        auto r = std::make_shared<string_response>(body, code, type);
        if (!location.empty())
            r->with_header("Location", location);
        return r;
    }

private:
    int code;
    std::string body, type, location;
};

// Holds each GET until Release.
class HoldResource : public httpserver::http_resource {
public:
    Response render_GET(const http_request&) override {
        std::unique_lock<std::mutex> l(lock);
        changed.wait_for(l, std::chrono::seconds(10), [this] { return released; });
        return std::make_shared<string_response>("held", 200);
    }
    void Release() {
        std::lock_guard<std::mutex> l(lock);
        released = true;
        changed.notify_all();
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
};

class URLCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.register_resource("/echo", &echo);
        server.register_resource("/page", &page);
        server.register_resource("/redirect", &redirect);
        server.register_resource("/hold", &hold);
        server.register_resource("/huge", &huge);
        ASSERT_TRUE(server.start());
    }
    void TearDown() override { hold.Release(); }

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server.get_bound_port()) + path;
    }

    // Polls as the HTTP resource does, for up to ten seconds.
    static bool WaitDone(Command::Result& result) {
        for (int i = 0; i < 10000; i++) {
            if (result.isDone())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    URLCommand command;
    EchoResource echo;
    PageResource page{404, "<html>gone</html>", "text/html"};
    PageResource redirect{302, "moved", "text/plain", "file:///etc/passwd"};
    HoldResource hold;
    PageResource huge{200, std::string(MAX_URL_RESPONSE_BYTES + 1, 'h'), "text/plain"};
    httpserver::webserver server{httpserver::create_webserver(0).bind_address("127.0.0.1").max_threads(4)};
};

} // namespace

TEST_F(URLCommandTest, OnlyTheExactPostMethodPostsItsData) {
    struct Case {
        std::vector<std::string> extra;
        const char* method;
        const char* content;
        const char* contentType;
    } cases[] = {
        {{}, "GET", "", ""},
        {{"POST", R"({"a": "é"})"}, "POST", R"({"a": "é"})", "application/x-www-form-urlencoded"},
        {{"POST"}, "POST", "", "application/x-www-form-urlencoded"},
        {{"post", "x"}, "GET", "", ""},
        {{"PUT", "x"}, "GET", "", ""},
        {{"", "x"}, "GET", "", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{Url("/echo")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto result = command.run(args);
        ASSERT_TRUE(WaitDone(*result));
        EXPECT_FALSE(result->isError());
        EXPECT_EQ(result->contentType(), "application/json");
        Json::Value seen = LoadJsonFromString(result->get());
        EXPECT_EQ(seen["method"], c.method) << c.method;
        EXPECT_EQ(seen["content"], c.content) << c.method;
        EXPECT_EQ(seen["contentType"], c.contentType) << c.method;
    }
}

TEST_F(URLCommandTest, ErrorPagesAndUnreachableServersAreFinishedRequests) {
    auto page = command.run({Url("/page")});
    ASSERT_TRUE(WaitDone(*page));
    EXPECT_FALSE(page->isError());
    EXPECT_EQ(page->get(), "<html>gone</html>");
    EXPECT_EQ(page->contentType(), "text/html");

    std::string closed = Url("/echo");
    server.stop();
    auto unreachable = command.run({closed});
    ASSERT_TRUE(WaitDone(*unreachable));
    EXPECT_FALSE(unreachable->isError());
    EXPECT_EQ(unreachable->get(), "");
    EXPECT_EQ(unreachable->contentType(), "text/plain");
}

TEST_F(URLCommandTest, OnlyHttpAndHttpsAreFetched) {
    std::string port = std::to_string(server.get_bound_port());
    for (const std::string& url : std::vector<std::string>{
             "file:///etc/passwd", "FILE:///etc/passwd", "file://localhost/etc/passwd", "ftp://127.0.0.1:" + port + "/",
             "dict://127.0.0.1:" + port + "/x", "gopher://127.0.0.1:" + port + "/", "ftp.example/x"}) {
        auto result = command.run({url, "POST", "x"});
        EXPECT_TRUE(result->isDone()) << url;
        EXPECT_TRUE(result->isError()) << url;
        EXPECT_EQ(result->get(), "") << url;
    }
    EXPECT_TRUE(echo.Bodies().empty());

    // Redirects are not followed: the answer is the redirect itself.
    auto moved = command.run({Url("/redirect")});
    ASSERT_TRUE(WaitDone(*moved));
    EXPECT_EQ(moved->get(), "moved");

    // Without a scheme, http is meant.
    auto guessed = command.run({"127.0.0.1:" + port + "/echo"});
    ASSERT_TRUE(WaitDone(*guessed));
    EXPECT_FALSE(guessed->isError());
    EXPECT_EQ(LoadJsonFromString(guessed->get())["method"], "GET");
}

TEST_F(URLCommandTest, PendingUntilTheServerAnswersAndFinishedWhenDropped) {
    auto pending = command.run({Url("/hold")});
    for (int i = 0; i < 50; i++) {
        EXPECT_FALSE(pending->isDone());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(pending->get(), "");
    hold.Release();
    ASSERT_TRUE(WaitDone(*pending));
    EXPECT_EQ(pending->get(), "held");

    // Deleting at once still carries the request out.
    command.run({Url("/echo"), "POST", "dropped"}).reset();
    EXPECT_EQ(echo.Bodies(), std::vector<std::string>{"dropped"});
}

TEST_F(URLCommandTest, CredentialsInTheUrlAreNotLogged) {
    TempDir dir;
    std::string logFile = dir.file("log");
    SetLogFile(logFile.c_str(), false);
    int level = QLXLogger::INSTANCE.Command.level;
    QLXLogger::INSTANCE.Command.level = LOG_DEBUG;
    std::string port = std::to_string(server.get_bound_port());
    auto fetched = command.run({"http://user:secret@127.0.0.1:" + port + "/echo"});
    ASSERT_TRUE(WaitDone(*fetched));
    command.run({"ftp://user:secret@127.0.0.1/x"});
    CommandManager cm;
    cm.addCommand(new URLCommand());
    cm.run("URL", LoadJsonFromString(R"(["https://user:secret@127.0.0.1:1/x", "POST", "y"])"));
    QLXLogger::INSTANCE.Command.level = level;
    SetLogFile("");

    std::string log = ReadWholeFile(logFile);
    EXPECT_NE(log.find("URL: \"http://127.0.0.1:" + port + "/echo\""), std::string::npos) << log;
    EXPECT_NE(log.find("Refusing URL \"ftp://127.0.0.1/x\""), std::string::npos) << log;
    EXPECT_NE(log.find("Running command \"URL(https://127.0.0.1:1/x,POST,y)\""), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

TEST_F(URLCommandTest, NeedsAUrl) {
    auto result = command.run({});
    EXPECT_TRUE(result->isError());
    EXPECT_EQ(result->get(), "Not found");
}

TEST(RemoteCommands, ForwardTheirValuesThroughTheUrlCommand) {
    CommandManager& cm = CommandManager::INSTANCE;
    Calls calls;
    cm.addCommand(new RecordingCommand("URL", calls));
    for (Command* c : std::initializer_list<Command*>{
             new TriggerRemotePresetCommand(), new TriggerRemotePresetSlotCommand(), new StartRemoteEffectCommand(),
             new StopRemoteEffectCommand(), new RunRemoteScriptEvent(), new StartRemoteVSEQEffectCommand(),
             new StartRemotePlaylistCommand()})
        cm.addCommand(c);
    const std::string url = "URL(http://player2:32322/command/";
    struct Case {
        const char* command;
        std::vector<std::string> args;
        std::string call; // empty: answered "Not found" and nothing sent
    } cases[] = {
        {"Remote Trigger Command Preset", {"player2", "Show"}, url + "Trigger%20Command%20Preset,POST,[\"Show\"])"},
        {"Remote Trigger Command Preset", {"player2", "Show", "x"}, ""},
        {"Remote Trigger Command Preset", {"player2"}, ""},
        {"Remote Trigger Command Preset Slot",
         {"player2", "99999999999"},
         url + "Trigger%20Command%20Preset%20Slot,POST,[\"99999999999\"])"},
        {"Remote Trigger Command Preset Slot", {}, ""},
        {"Remote Effect Start", {"player2", "fx"}, url + "Effect%20Start,POST,[\"fx\"])"},
        {"Remote Effect Stop", {"player2"}, url + "Effect%20Stop,POST,null)"},
        {"Remote Effect Stop", {}, ""},
        {"Remote Run Script",
         {"player2", "s.sh", "a \"b\"", "X=1"},
         url + "Run%20Script,POST,[\"s.sh\",\"a \\\"b\\\"\",\"X=1\"])"},
        {"Remote VSEQ Effect Start",
         {"player2", "v", "false", "true"},
         url + "VSEQ%20Effect%20Start,POST,[\"v\",\"false\",\"true\"])"},
        {"Remote Playlist Start",
         {"player2", "My Show", "true"},
         url + "Start%20Playlist,POST,[\"My Show\",\"true\"])"},
    };
    for (const auto& c : cases) {
        calls.clear();
        auto result = cm.run(c.command, c.args);
        EXPECT_EQ(calls, c.call.empty() ? Calls{} : Calls{c.call}) << c.command;
        EXPECT_EQ(result->isError(), c.call.empty()) << c.command;
        EXPECT_EQ(result->get(), c.call.empty() ? "Not found" : "URL ran") << c.command;
    }
    cm.Cleanup();
}

TEST_F(URLCommandTest, RepliesKeptInMemoryAreCapped) {
    auto result = command.run({Url("/huge")});
    ASSERT_TRUE(WaitDone(*result));
    EXPECT_TRUE(result->isError());
    EXPECT_EQ(result->get(), "Reply too large");

    std::string response;
    EXPECT_FALSE(urlGet(Url("/huge"), response));
    EXPECT_LE(response.size(), MAX_URL_RESPONSE_BYTES);

    int status = -1;
    size_t bodySize = 0;
    CurlManager::INSTANCE.add(Url("/huge"), "GET", "", {}, [&](int s, const std::string& body) {
        status = s;
        bodySize = body.size();
    });
    for (int turn = 0; turn < 1000 && CurlManager::INSTANCE.hasPending(); turn++) {
        CurlManager::INSTANCE.doProcessCurls();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(status, 0);
    EXPECT_LE(bodySize, MAX_URL_RESPONSE_BYTES);
}
