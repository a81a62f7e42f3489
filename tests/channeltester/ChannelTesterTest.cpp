/*
 * Drives the channel test patterns through their three ways in: HTTP requests, the Test Start and
 * Test Stop commands, and direct calls. SetupTest takes a JSON configuration, OverlayTestData
 * draws the running test over a frame, and a stop waits for the drawing side, so some tests keep a
 * drawer thread going. The tester is one shared instance; the fixture therefore stops it after
 * each test and sets up the configuration, an output and a server anew.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include <httpserver.hpp>

#include "CurlClient.h"
#include "PluginTestSupport.h"
#include "Sequence.h"
#include "channeloutput/ChannelOutputSetup.h"
#include "channeltester/ChannelTester.h"
#include "commands/CommandManager.h"
#include "common.h"
#include "jsonutils.h"
#include "settings.h"

namespace {

// The tester served over loopback at its daemon path, with one recording output on channels 1 to 512 that
// supports output tests.
class Tester : public ::testing::Test {
protected:
    // The order counts: the configuration has to be written before the outputs are initialized
    // from it, and the resource is registered before the server starts to answer.
    void SetUp() override {
        std::filesystem::remove_all(getQLXMediaDir("/config"));
        InstallTestOutputPlugins();
        WriteTestFile(
            getQLXMediaDir("/config/co-other.json"),
            R"({"channelOutputs": [{"type": "TestOutput", "enabled": 1, "startChannel": 1, "channelCount": 512,
                "testing": 1, "record": "/dev/null"}]})");
        InitializeChannelOutputs();
        // The last argument makes the path a prefix, so that /qlxd/testing/tests and deeper paths
        // reach the same resource.
        server.register_resource("/qlxd/testing", &ChannelTester::INSTANCE, true);
        server.start();
        // Each test gets a new fixture, but the command manager is shared by the whole process, so
        // only the first test registers the commands.
        static bool registered = false;
        if (!registered)
            ChannelTester::INSTANCE.RegisterCommands();
        registered = true;
    }
    // The tester outlives the fixture, and a test left running would carry over into the next one.
    // It is stopped first, while the server and outputs still exist.
    void TearDown() override {
        ChannelTester::INSTANCE.StopTest();
        server.stop();
        CloseChannelOutputs();
    }

    CurlReply request(const std::string& method, const std::string& path, const std::string& body = "") {
        return CurlClient::Fetch(method, "http://127.0.0.1:" + std::to_string(server.get_bound_port()) + path, body);
    }
    static Json::Value json(const std::string& text) { return LoadJsonFromString(text); }
    static Json::Value config() { return json(ChannelTester::INSTANCE.GetConfig()); }
    // Puts a prefix before the text of a failed command, so one string shows both the outcome and
    // the message.
    static std::string run(const std::vector<std::string>& args) {
        auto result = CommandManager::INSTANCE.run("Test Start", args);
        return (result->isError() ? "error: " : "") + result->get();
    }

    // Port 0 lets the system pick a free port; request asks the server which one it got.
    httpserver::webserver server{httpserver::create_webserver(0).bind_address("127.0.0.1").max_threads(4)};
};

// Fills channels 1 to 3 with 255, 0, 0, so channel 1 tells the running fill from a blanked frame.
const char* FILL = R"({"enabled": 1, "mode": "RGBFill", "color1": 255, "color2": 0, "color3": 0, "channelSet": "1-3",)"
                   R"( "cycleMS": 1000})";

TEST_F(Tester, HttpConfigurationProtocol) {
    // Kept in a named string because the table below stores only a pointer to its characters.
    std::string fillConfig = std::string(R"({"Status": "OK", "respCode": 200, "Message": "", "config": )") + FILL + "}";
    // The rows run in order against one tester, so each testing value also depends on the rows
    // before it. The fill started by the second row stays active through the body that is not JSON
    // and the three 400 replies, and ends with the unknown mode Sparkle.
    struct Case {
        const char* method;
        const char* path;
        const char* body;
        int status;
        // Null where only the ERROR status is checked and the wording of the message is left open.
        const char* reply; // JSON, compared as a value
        bool testing;
    } cases[] = {
        {"GET", "/qlxd/testing", "", 200,
         R"({"config": {"enabled": 0}, "Status": "OK", "respCode": 200, "Message": ""})", false},
        {"POST", "/qlxd/testing", FILL, 200, R"({"Status": "OK", "respCode": 200, "Message": "Test Mode Activated"})",
         true},
        {"GET", "/qlxd/testing/", "", 200, fillConfig.c_str(), true},
        {"POST", "/qlxd/testing", "not json", 200,
         R"({"Status": "OK", "respCode": 200, "Message": "Test Mode Deactivated"})", true},
        {"POST", "/qlxd/testing", R"({"enabled": "yes"})", 400, nullptr, true},
        {"POST", "/qlxd/testing", R"({"enabled": 1, "mode": "RGBFill", "color1": [1]})", 400, nullptr, true},
        {"POST", "/qlxd/testing", R"([1, 2])", 400, nullptr, true},
        {"POST", "/qlxd/testing", R"({"enabled": 1, "mode": "Sparkle"})", 200,
         R"({"Status": "OK", "respCode": 200, "Message": "Test Mode Deactivated"})", false},
        {"GET", "/qlxd/testing/tests", "", 200,
         R"(["RGB Chase", "RGB Cycle", "Custom Chase", "Custom Cycle", "RGB Single Color", "Single Channel Chase",
             "Single Channel Fill", "Output Specific"])",
         false},
        {"GET", "/qlxd/testing/tests/Output%20Specific", "", 200,
         R"({"args": [{"name": "OutputTypes", "description": "Output Types", "type": "string", "optional": false,
             "allowBlanks": false, "contents": ["--ALL--", "TYPE"], "default": "--ALL--"},
            {"name": "TestType", "description": "Test Type", "type": "range", "optional": false, "default": "1",
             "min": 1, "max": 2}]})",
         false},
        {"GET", "/qlxd/testing/tests/Single%20Channel%20Fill", "", 200,
         R"({"args": [{"name": "ChannelRange", "description": "Channel Range/Model", "type": "datalist",
             "optional": false, "allowBlanks": false, "contentListUrl": "api/models?simple=true",
             "contents": ["1-512"]},
            {"name": "Value", "description": "Value", "type": "range", "optional": false, "default": "255",
             "min": 0, "max": 255}]})",
         false},
        {"GET", "/qlxd/testing/tests/a/b", "", 200, "null", false},
    };
    for (const auto& c : cases) {
        CurlReply reply = request(c.method, c.path, c.body);
        std::string label = std::string(c.method) + " " + c.path + " " + c.body;
        EXPECT_EQ(reply.status, c.status) << label;
        EXPECT_EQ(reply.contentType, "application/json") << label;
        Json::Value body = json(reply.body);
        std::string expected = c.reply ? c.reply : "";
        // The list of output types comes from the program itself, so its first entry is filled in
        // at run time; rows without the word TYPE stay as they are.
        replaceAll(expected, "TYPE", *GetOutputTypes().begin());
        if (c.reply)
            EXPECT_EQ(body, json(expected)) << label << "\n" << reply.body;
        else
            EXPECT_EQ(body["Status"].asString(), "ERROR") << label;
        EXPECT_EQ(ChannelTester::INSTANCE.Testing(), c.testing) << label;
    }
    // Outside the table because this error is plain text, while the loop expects a JSON content
    // type for each row.
    CurlReply unknown = request("GET", "/qlxd/testing/tests/Sparkle");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.contentType, "text/plain");
    EXPECT_EQ(unknown.body, "Test Pattern Sparkle not found");
}

TEST_F(Tester, AStoppedTestBlanksItsChannelsThenGoes) {
    ChannelTester::INSTANCE.SetupTest(std::string(FILL));
    // OverlayTestData gets a bare pointer and no length, so the buffer spans the full channel
    // count. The 7 marks channels the test has not touched.
    std::vector<char> buffer(QLXD_MAX_CHANNELS, 7);
    ChannelTester::INSTANCE.OverlayTestData(buffer.data());
    EXPECT_EQ((uint8_t)buffer[0], 255);
    std::atomic<bool> blanked{false};
    // The stop waits for the test to be drawn blank, so something has to keep drawing while the
    // POST is under way. The loop ends once a blank frame was seen or the test is gone.
    std::thread drawer([&] {
        std::vector<char> frame(QLXD_MAX_CHANNELS, 7);
        while (!blanked && ChannelTester::INSTANCE.Testing()) {
            ChannelTester::INSTANCE.OverlayTestData(frame.data());
            // Channels 1 to 3 drop from 255, 0, 0 to zeros, and the 7 left on channel 4 shows that
            // blanking keeps to the tested range.
            blanked = frame[0] == 0 && frame[1] == 0 && frame[2] == 0 && frame[3] == 7;
        }
    });
    CurlReply reply = request("POST", "/qlxd/testing", R"({"enabled": 0})");
    drawer.join();
    EXPECT_TRUE(blanked);
    EXPECT_EQ(json(reply.body)["Message"].asString(), "Test Mode Deactivated");
    EXPECT_FALSE(ChannelTester::INSTANCE.Testing());
    EXPECT_EQ(config(), json(R"({"enabled": 0})"));
}

TEST_F(Tester, TheSameChaseIsUpdatedInPlaceAnOutputTestIsReplaced) {
    // Red, green and blue over nine channels; with a cycle of 0 ms the chase can step at each
    // draw.
    std::string chase = R"({"enabled": 1, "mode": "RGBChase", "colorPattern": "FF000000FF000000FF",)"
                        R"( "channelSet": "1-9", "cycleMS": 0})";
    std::vector<char> frame(QLXD_MAX_CHANNELS, 0);
    ChannelTester::INSTANCE.SetupTest(chase);
    ChannelTester::INSTANCE.OverlayTestData(frame.data()); // shows red first, then steps
    ChannelTester::INSTANCE.SetupTest(chase);
    ChannelTester::INSTANCE.OverlayTestData(frame.data());
    // One step turns channels 1 to 3 from FF 00 00 into 00 00 FF, so the third channel holds 255.
    // A chase begun anew by the second SetupTest would draw red again and leave 0 there.
    EXPECT_EQ((uint8_t)frame[2], 255) << "the chase restarted";

    std::string outputs = R"({"enabled": 1, "mode": "Outputs", "outputs": "--ALL--", "type": 2, "cycleMS": 0})";
    ChannelTester::INSTANCE.SetupTest(outputs);
    for (int i = 0; i < 3; i++)
        ChannelTester::INSTANCE.OverlayTestData(frame.data());
    // Here the same configuration leads to a replacement and not an update, and a running test
    // must still be reported after the exchange.
    ChannelTester::INSTANCE.SetupTest(outputs);
    EXPECT_TRUE(ChannelTester::INSTANCE.Testing());
}

TEST_F(Tester, TestStartBuildsTheConfiguration) {
    // An empty range and * both select channel 1 up to the maximum, so the expected text is built
    // from the constant.
    std::string all = "1-" + std::to_string(QLXD_MAX_CHANNELS);
    // The arguments are the cycle in milliseconds, the test name, the channel range and then the
    // test's own values. Output Specific has an output type in place of the range, so its
    // configuration carries no channelSet. A colour such as #102030 is split into 16, 32 and 48,
    // and Single Channel Fill becomes an RGBFill with three equal colours.
    struct Case {
        std::vector<std::string> args;
        const char* expected; // the configuration afterwards, compared as JSON
    } cases[] = {
        {{"500", "RGB Chase", "", "R-G-B-All"},
         R"({"enabled": 1, "cycleMS": 500, "mode": "RGBChase", "subMode": "RGBChase-RGBA",
             "colorPattern": "FF000000FF000000FFFFFFFF", "channelSetType": "channelRange", "channelSet": "ALL"})"},
        {{"1000", "RGB Cycle", "*", "R-G-B"},
         R"({"enabled": 1, "cycleMS": 1000, "mode": "RGBCycle", "subMode": "RGBCycle-RGB",
             "colorPattern": "FF000000FF000000FF", "channelSetType": "channelRange", "channelSet": "ALL"})"},
        {{"100", "Custom Cycle", "1-30", "0000FF"},
         R"({"enabled": 1, "cycleMS": 100, "mode": "RGBCycle", "subMode": "RGBCycle-RGBCustom",
             "colorPattern": "0000FF", "channelSetType": "channelRange", "channelSet": "1-30"})"},
        {{"100", "RGB Single Color", "1-3", "#102030"},
         R"({"enabled": 1, "cycleMS": 100, "mode": "RGBFill", "colorPattern": "", "color1": 16, "color2": 32,
             "color3": 48, "channelSetType": "channelRange", "channelSet": "1-3"})"},
        {{"100", "Single Channel Chase", "1-9", "200", "3"},
         R"({"enabled": 1, "cycleMS": 100, "mode": "SingleChase", "colorPattern": "", "chaseValue": 200,
             "chaseSize": 3, "channelSetType": "channelRange", "channelSet": "1-9"})"},
        {{"100", "Single Channel Fill", "4", "77"},
         R"({"enabled": 1, "cycleMS": 100, "mode": "RGBFill", "colorPattern": "", "color1": 77, "color2": 77,
             "color3": 77, "channelSetType": "channelRange", "channelSet": "4"})"},
        {{"100", "Output Specific", "TestOutput", "2"},
         R"({"enabled": 1, "cycleMS": 100, "mode": "Outputs", "colorPattern": "", "outputs": "TestOutput",
             "type": 2, "channelSetType": "channelRange"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.args), "Started") << c.args[1];
        std::string expected = c.expected;
        // The quotes are part of the search, so only a value that is exactly ALL matches; the 5
        // characters replaced include them.
        auto at = expected.find("\"ALL\"");
        if (at != std::string::npos)
            expected.replace(at, 5, "\"" + all + "\"");
        EXPECT_EQ(config(), json(expected)) << c.args[1];
        EXPECT_TRUE(ChannelTester::INSTANCE.Testing()) << c.args[1];
    }
}

TEST_F(Tester, TestStartRefusesMissingArgumentsAndBadNumbers) {
    // A running fill gives the refused commands something to disturb: each must leave this
    // configuration as it was.
    run({"100", "Single Channel Fill", "1-3", "9"});
    Json::Value before = config();
    // The rows cover missing arguments, text that is not a number or a colour, and 99999999999,
    // which does not fit a 32-bit int.
    std::vector<std::vector<std::string>> bad = {
        {},
        {"100"},
        {"100", "Single Channel Fill", "1-3"},
        {"100", "Single Channel Chase", "1-3", "9"},
        {"fast", "RGB Chase", "1-3", "R-G-B"},
        {"100", "RGB Single Color", "1-3", ""},
        {"100", "RGB Single Color", "1-3", "#"},
        {"100", "Single Channel Chase", "1-3", "9", "two"},
        {"100", "Output Specific", "TestOutput", "99999999999"},
        {"100", "Sparkle"},
    };
    for (const auto& args : bad) {
        // Searching from position 0 matches only at the very start, so this checks for the prefix
        // that run adds to a failed command.
        EXPECT_EQ(run(args).rfind("error: ", 0), 0u) << args.size();
        EXPECT_EQ(config(), before);
    }
    // A name outside the catalogue with its channel range reaches the tester without a mode and stops the test.
    EXPECT_EQ(run({"100", "Sparkle", "1-3"}), "Started");
    EXPECT_FALSE(ChannelTester::INSTANCE.Testing());
    // Stopping when no test is running still answers Stopped, and the configuration is back to
    // disabled.
    EXPECT_EQ(CommandManager::INSTANCE.run("Test Stop", std::vector<std::string>{})->get(), "Stopped");
    EXPECT_EQ(config(), json(R"({"enabled": 0})"));
}

// Starts and stops race through the stop's wait while the output thread draws; nothing may be freed twice or
// used after it is freed.
TEST_F(Tester, RacingSetupsThroughTheStopWait) {
    std::atomic<bool> done{false};
    // Drawing continues until both workers are joined, because the stops they make wait on the
    // drawing side.
    std::thread drawer([&] {
        std::vector<char> frame(QLXD_MAX_CHANNELS, 0);
        while (!done)
            ChannelTester::INSTANCE.OverlayTestData(frame.data());
    });
    // Each worker makes 12 pairs of start and stop. The two use different modes, so a start may
    // find the other worker's kind of test running or just being stopped.
    auto worker = [](const char* mode) {
        std::string start = std::string(R"({"enabled": 1, "channelSet": "1-9", "cycleMS": 0, "mode": ")") + mode +
                            R"(", "colorPattern": "FF00FF"})";
        for (int i = 0; i < 12; i++) {
            ChannelTester::INSTANCE.SetupTest(start);
            ChannelTester::INSTANCE.StopTest();
        }
    };
    std::thread a(worker, "RGBChase"), b(worker, "RGBCycle");
    a.join();
    b.join();
    done = true;
    drawer.join();
    // Each worker ends with a stop, so whichever finished last, no test may remain; one more stop
    // must do no harm.
    ChannelTester::INSTANCE.StopTest();
    EXPECT_FALSE(ChannelTester::INSTANCE.Testing());
}

} // namespace
