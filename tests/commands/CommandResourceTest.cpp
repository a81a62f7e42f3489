/*
 * Tests the HTTP side of the command registry by sending requests to a server started over a
 * manager and comparing status, content type, body and the recorded calls. Helper commands answer
 * at once, with an error, or after a set number of polls, which brings out how the server waits
 * for a result. The fixture uses a private manager; the last test uses the global instance with
 * its built-in commands and a presets file copied from the source tree, which has to be in place
 * before Init.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "CommandServer.h"
#include "CurlClient.h"
#include "RecordingCommand.h"
#include "TestSupport.h"
#include "common.h"
#include "jsonutils.h"
#include "qlx-version.h"
#include "settings.h"

namespace {

// A result that is done only after a number of polls, with the content type it is given.
class SlowResult : public Command::Result {
public:
    // Both atomics belong to the command, so the test can read them from its own thread while the
    // server polls and after the result is gone.
    SlowResult(int polls, const std::string& type, std::atomic<int>& asked, std::atomic<bool>& destroyed)
        : Result("finally"), m_polls(polls), m_asked(asked), m_destroyed(destroyed) {
        m_contentType = type;
    }
    ~SlowResult() override { m_destroyed = true; }
    // Counts the question before comparing: with 5 polls the first five answers are no and the
    // sixth is yes.
    bool isDone() override { return ++m_asked > m_polls; }

private:
    int m_polls;
    std::atomic<int>& m_asked;
    std::atomic<bool>& m_destroyed;
};

class SlowCommand : public Command {
public:
    SlowCommand(const std::string& n, int polls, const std::string& type = "text/plain")
        : Command(n), m_polls(polls), m_type(type) {}
    std::unique_ptr<Result> run(const std::vector<std::string>&) override {
        // Starts the counts afresh, so asked and destroyed tell of the latest run.
        asked = 0;
        destroyed = false;
        return std::make_unique<SlowResult>(m_polls, m_type, asked, destroyed);
    }
    std::atomic<int> asked{0};
    std::atomic<bool> destroyed{false};

private:
    int m_polls;
    std::string m_type;
};

class FailingCommand : public Command {
public:
    FailingCommand() : Command("Fail") {}
    std::unique_ptr<Result> run(const std::vector<std::string>&) override {
        return std::make_unique<ErrorResult>("it broke");
    }
};

class CommandResource : public ::testing::Test {
protected:
    CommandResource() {
        for (const char* name : {"Echo", "Start Playlist", "Volume Set"})
            cm.addCommand(new RecordingCommand(name, calls));
        cm.addCommand(new FailingCommand());
        cm.addCommand(new SlowCommand("Later", 5, "application/json"));
        // never already has its value here, since member initializers run before the constructor
        // body. From now on the registry owns it, and the pointer is just for looking at its
        // counts.
        cm.addCommand(never);
    }

    Calls calls;
    CommandManager cm;
    SlowCommand* never = new SlowCommand("Never", 1000000);
    // Declared last so that it goes first, before the registry it reads and the calls that
    // requests add to.
    CommandServer server{cm};
};

void installPresetsFixture() {
    std::filesystem::create_directories(getQLXMediaDir("/config"));
    WriteWholeFile(getQLXMediaDir("/config/commandPresets.json"),
                   ReadWholeFile(QLX_SOURCE_DIR "/tests/commands/fixtures/commandPresets.json"));
}

// Returns the first match, or a null value when there is none, which callers test with isNull or
// let fail a comparison.
Json::Value findByName(const Json::Value& list, const std::string& name) {
    for (const auto& d : list) {
        if (d["name"] == name)
            return d;
    }
    return Json::Value();
}

} // namespace

TEST_F(CommandResource, RunsCommandsFromGetAndPost) {
    // An unknown name in the path gives 404, while one in the body gives 500 with its text. Path
    // segments are decoded into arguments, and a trailing slash adds none. POST to a named command
    // takes its arguments from an array body; empty, unreadable or object bodies mean no
    // arguments. Later declares JSON as its type, which POST passes on and GET replaces by plain
    // text. A multisyncCommand of "yes" does not count as true, so that body is looked up as a
    // command and fails.
    struct Case {
        const char* method;
        const char* path;
        const char* body;
        CurlReply reply;
        Calls ran;
    } cases[] = {
        {"GET", "/command/Echo/a/b%20c", "", {200, "text/plain", "Echo ran"}, {"Echo(a,b c)"}},
        {"GET",
         "/command/Start%20Playlist/my%20list/",
         "",
         {200, "text/plain", "Start Playlist ran"},
         {"Start Playlist(my list)"}},
        {"GET", "/command/Fail", "", {500, "text/plain", "it broke"}, {}},
        {"GET", "/command/Later", "", {200, "text/plain", "finally"}, {}},
        {"POST", "/command/Later", "", {200, "application/json", "finally"}, {}},
        {"POST", "/command/Volume%20Set", "[70]", {200, "text/plain", "Volume Set ran"}, {"Volume Set(70)"}},
        {"POST", "/command/Volume%20Set", "", {200, "text/plain", "Volume Set ran"}, {"Volume Set()"}},
        {"POST", "/command/Volume%20Set", "not json", {200, "text/plain", "Volume Set ran"}, {"Volume Set()"}},
        {"POST", "/command/Echo", R"({"args": [1]})", {200, "text/plain", "Echo ran"}, {"Echo()"}},
        {"POST",
         "/command",
         R"({"command": "Echo", "args": ["x", 5, true]})",
         {200, "text/plain", "Echo ran"},
         {"Echo(x,5,true)"}},
        {"POST",
         "/command",
         R"({"command": "Nowhere", "multisyncCommand": true})",
         {200, "text/plain", "Command Sent"},
         {}},
        // Bodies that name no command.
        {"POST", "/command", R"({"command": "Nope"})", {500, "text/plain", "No Command: Nope"}, {}},
        {"POST", "/command", "not json", {500, "text/plain", "No Command: "}, {}},
        {"POST", "/command", "[\"Echo\"]", {500, "text/plain", "No Command: "}, {}},
        {"POST",
         "/command",
         R"({"command": {"x": 1}, "multisyncCommand": "yes"})",
         {500, "text/plain", "No Command: {\"x\":1}"},
         {}},
        // Paths and names that do not exist.
        {"GET", "/command", "", {404, "text/plain", "Not Found"}, {}},
        {"GET", "/command/Nope", "", {404, "text/plain", "Not Found"}, {}},
        {"GET", "/command/echo", "", {404, "text/plain", "Not Found"}, {}},
        {"POST", "/command/Nope", "[]", {404, "text/plain", "Not Found"}, {}},
        {"POST", "/commands", "", {404, "text/plain", "Not Found"}, {}},
        {"POST", "/commandPresets", "", {404, "text/plain", "Not Found"}, {}},
    };
    for (const auto& c : cases) {
        calls.clear();
        CurlReply reply = CurlClient::Fetch(c.method, server.Url(c.path), c.body);
        EXPECT_EQ(reply.status, c.reply.status) << c.method << " " << c.path << " " << c.body;
        EXPECT_EQ(reply.contentType, c.reply.contentType) << c.method << " " << c.path << " " << c.body;
        EXPECT_EQ(reply.body, c.reply.body) << c.method << " " << c.path << " " << c.body;
        EXPECT_EQ(calls, c.ran) << c.method << " " << c.path << " " << c.body;
    }
    // A known path with another method is told apart from an unknown path: 405 rather than 404.
    EXPECT_EQ(CurlClient::Fetch("PUT", server.Url("/command/Echo"), "[]").status, 405);
}

TEST_F(CommandResource, ResultNotDoneWithinASecondTimesOut) {
    // Never needs more than a million polls, far beyond the server's limit, so the reply is the
    // timeout and takes about a second.
    CurlReply reply = CurlClient::Fetch("GET", server.Url("/command/Never"));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.contentType, "text/plain");
    EXPECT_EQ(reply.body, "Timeout running command");
    // Asked once, then once after each of the 1000 waits; then carried on elsewhere, not deleted on the server thread.
    EXPECT_GE(never->asked, 1001);
    EXPECT_FALSE(never->destroyed);
}

TEST_F(CommandResource, DescribesCommands) {
    CurlReply all = CurlClient::Fetch("GET", server.Url("/commands"));
    EXPECT_EQ(all.status, 200);
    EXPECT_EQ(all.contentType, "application/json");
    // Compared as parsed JSON with the registry's own answer, so key order and spacing play no
    // part here; the indentation is checked on the raw text below.
    EXPECT_EQ(LoadJsonFromString(all.body), cm.getDescriptions());
    EXPECT_EQ(all.body.substr(0, 5), "[\n  {") << "two-space indentation";
    EXPECT_EQ(CurlClient::Fetch("GET", server.Url("/commands/")).body, all.body);

    // Whatever follows the command name in the path is ignored.
    for (const char* path : {"/commands/Volume%20Set", "/commands/Volume%20Set/extra"}) {
        CurlReply one = CurlClient::Fetch("GET", server.Url(path));
        EXPECT_EQ(one.contentType, "application/json") << path;
        EXPECT_EQ(LoadJsonFromString(one.body), LoadJsonFromString(R"({"name": "Volume Set"})")) << path;
    }
    CurlReply missing = CurlClient::Fetch("GET", server.Url("/commands/Nope"));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "Not Found");
}

TEST_F(CommandResource, MissingPresetsFileAnswersNull) {
    std::filesystem::remove(getQLXMediaDir("/config/commandPresets.json"));
    // A missing file is still a 200 with null, with or without the names filter, while asking for
    // one preset by name gives 404.
    for (const char* path : {"/commandPresets", "/commandPresets?names=true"}) {
        CurlReply reply = CurlClient::Fetch("GET", server.Url(path));
        EXPECT_EQ(reply.status, 200) << path;
        EXPECT_EQ(reply.body, "null") << path;
    }
    EXPECT_EQ(CurlClient::Fetch("GET", server.Url("/commandPresets/Any")).status, 404);
}

TEST(BuiltInCommands, DescriptionsPresetsAndPresetRunsOverHttp) {
    installPresetsFixture();
    CommandManager& cm = CommandManager::INSTANCE;
    cm.Init();
    Calls calls;
    cm.addCommand(new RecordingCommand("Echo", calls));
    // Declared after calls, so the server is gone before the list that its requests fill.
    CommandServer server(cm);

    Json::Value all = LoadJsonFromString(CurlClient::Fetch("GET", server.Url("/commands")).body);
    std::vector<std::string> names;
    for (const auto& d : all)
        names.push_back(d["name"].asString());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // Pairs of a command name and its whole description. Keys that a command does not set, such as
    // a default, must be absent as well, since full objects are compared. Defaults are text even
    // for bool arguments: "true", not true.
    const char* expected[][2] = {
        {"URL", R"({"name": "URL", "args": [
            {"name": "name", "type": "string", "description": "URL", "optional": false},
            {"name": "method", "type": "string", "description": "Method", "optional": false,
             "contents": ["GET", "POST"], "default": "GET"},
            {"name": "data", "type": "string", "description": "Post Data", "optional": false}]})"},
        {"Remote Playlist Start", R"({"name": "Remote Playlist Start", "args": [
            {"name": "remote", "type": "datalist", "description": "Remote IP", "optional": false,
             "contentListUrl": "api/remotes", "allowBlanks": false},
            {"name": "playlist", "type": "string", "description": "Playlist Name", "optional": false},
            {"name": "loop", "type": "bool", "description": "Loop Effect", "optional": false, "default": "true"},
            {"name": "ifNotRunning", "type": "bool", "description": "If Not Running", "optional": true,
             "default": "false"}]})"},
        {"Remote Run Script", R"({"name": "Remote Run Script", "args": [
            {"name": "remote", "type": "datalist", "description": "Remote IP", "optional": false,
             "contentListUrl": "api/remotes", "allowBlanks": false},
            {"name": "script", "type": "string", "description": "Script Name", "optional": false},
            {"name": "args", "type": "string", "description": "Script Arguments", "optional": false,
             "adjustable": true},
            {"name": "env", "type": "string", "description": "Environment Variables", "optional": false}]})"},
        {"Remote Trigger Command Preset Slot", R"({"name": "Remote Trigger Command Preset Slot", "args": [
            {"name": "remote", "type": "datalist", "description": "Remote IP", "optional": false,
             "contentListUrl": "api/remotes", "allowBlanks": false},
            {"name": "slot", "type": "int", "description": "Preset Slot", "optional": false,
             "min": 1, "max": 255}]})"},
        {"Remote Effect Start", R"({"name": "Remote Effect Start", "args": [
            {"name": "remote", "type": "datalist", "description": "Remote IP", "optional": false,
             "contentListUrl": "api/remotes", "allowBlanks": false},
            {"name": "effect", "type": "string", "description": "Effect Name", "optional": false},
            {"name": "startChannel", "type": "int", "description": "Start Channel", "optional": false},
            {"name": "loop", "type": "bool", "description": "Loop Effect", "optional": false, "default": "true"},
            {"name": "bg", "type": "bool", "description": "Background", "optional": false}]})"},
    };
    // A command that is not listed gives null, which differs from each description and is reported
    // under its name.
    for (const auto& [name, description] : expected)
        EXPECT_EQ(findByName(all, name), LoadJsonFromString(description)) << name;
    for (const char* name : {"Remote Trigger Command Preset", "Remote Effect Stop", "Remote VSEQ Effect Start"})
        EXPECT_FALSE(findByName(all, name).isNull()) << name;

    // Presets as the file holds them now.
    Json::Value file = LoadJsonFromFile(getQLXMediaDir("/config/commandPresets.json"));
    EXPECT_EQ(LoadJsonFromString(CurlClient::Fetch("GET", server.Url("/commandPresets")).body), file);
    // Names come in file order with repeats kept, one entry per preset.
    EXPECT_EQ(LoadJsonFromString(CurlClient::Fetch("GET", server.Url("/commandPresets?names=true")).body),
              LoadJsonFromString(R"(["Show Start", "Show Start", "Lights"])"));
    // Two presets carry this name; the first in the file is returned.
    EXPECT_EQ(LoadJsonFromString(CurlClient::Fetch("GET", server.Url("/commandPresets/Show%20Start")).body),
              file["commands"][0]);
    EXPECT_EQ(CurlClient::Fetch("GET", server.Url("/commandPresets/Nope")).status, 404);

    // Presets run by name and by slot, with the version keyword filled in and unknown keywords left alone.
    std::string started = std::string("Echo(start ") + getQLXVersionTriplet() + ",%SEQUENCE_NAME%)";
    // Both presets called Show Start run, so two calls are expected. The request passes no
    // sequence name, so that keyword stays as text.
    CurlReply byName = CurlClient::Fetch("GET", server.Url("/command/Trigger%20Command%20Preset/Show%20Start"));
    EXPECT_EQ(byName.body, "Preset Triggered");
    EXPECT_EQ(calls, (Calls{started, "Echo(5)"}));
    calls.clear();
    // Slot 3 holds Lights and the first Show Start. They run in name order, so Lights comes first
    // although the file lists it last.
    CurlReply bySlot =
        CurlClient::Fetch("POST", server.Url("/command"), R"({"command": "Trigger Command Preset Slot", "args": [3]})");
    EXPECT_EQ(bySlot.body, "Preset Triggered");
    EXPECT_EQ(calls, (Calls{"Echo(lights)", started}));
    calls.clear();
    // Called directly, because the requests above pass no keyword values. The given value and the
    // version keyword are filled in together; just the first call is compared.
    cm.TriggerPreset("Show Start", {{"SEQUENCE_NAME", "show.vseq"}});
    EXPECT_EQ(calls[0], std::string("Echo(start ") + getQLXVersionTriplet() + ",show.vseq)");
    // The command itself exists, so an unknown preset gives the command's own error text, not the
    // server's Not Found.
    EXPECT_EQ(CurlClient::Fetch("GET", server.Url("/command/Trigger%20Command%20Preset/Nope")).body, "Not found");
    // The instance lives on after this test, so Echo is dropped before calls goes out of scope.
    cm.Cleanup();
}
