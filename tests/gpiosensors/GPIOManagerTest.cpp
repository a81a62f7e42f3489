/*
 * Drives GPIOManager with pins the test sets and times it passes in, and checks which commands or
 * callbacks run. Inputs come from gpio.json or from AddGPIOCallback and must be in place before
 * start, which initialises the manager. From then on a level change reaches the manager either by
 * CheckGPIOInputs, which polls, or by an edge record read through HandleEdgeEvent. After an
 * action, further changes wait for a window of about 100 ms and are then judged by the level that
 * is left. The last tests cover the HTTP pin list and the GPIO command.
 */
#include <gtest/gtest.h>

#include <linux/gpio.h>

#include <filesystem>

#include "BoardWorld.h"
#include "GPIOManager.h"
#include "RecordingCommand.h"
#include "commands/CommandManager.h"
#include "common.h"
#include "jsonutils.h"
#include "settings.h"

namespace {

// Times here are in microseconds, so t + 50 * MS lies 50 ms after t.
const int64_t MS = 1000;

class GPIOInputs : public ::testing::Test {
protected:
    void SetUp() override {
        // Creates the pins, so it must come before their names are listed. All of them start low,
        // whatever the test before left.
        boardWorld();
        for (const std::string& name : PinCapabilities::getPinNames())
            SetPin(name, false);
        CommandManager::INSTANCE.addCommand(&record);
    }
    void TearDown() override {
        // The command manager holds the address of a member of this fixture, so it must be taken
        // out before the fixture is destroyed.
        CommandManager::INSTANCE.removeCommand(&record);
        manager.Cleanup();
        // The root is shared by the whole program, and a file left here would give the next test
        // inputs it did not ask for.
        unlink(getQLXMediaDir("/config/gpio.json").c_str());
    }
    void writeInputs(const std::string& json) {
        std::filesystem::create_directories(getQLXMediaDir("/config"));
        WriteWholeFile(getQLXMediaDir("/config/gpio.json"), json);
    }
    // Initialises the manager; answers the moment just after, from which the tests count.
    int64_t start() {
        manager.Initialize(callbacks);
        return GetTime();
    }

    Calls calls;
    RecordingCommand record{"Record", calls};
    GPIOManager manager;
    FdCallbackMap callbacks;
};

std::string action(const std::string& command, const std::string& arg) {
    return "{\"command\": \"" + command + "\", \"args\": [\"" + arg + "\"]}";
}

} // namespace

TEST_F(GPIOInputs, FileEntriesThatAreWatchedAndWhatTheyRun) {
    writeInputs("[{\"enabled\": false, \"pin\": \"TF-1\", \"rising\": " + action("Record", "off") +
                "},"
                " {\"enabled\": true, \"pin\": \"nope\", \"gpio\": 2, \"rising\": " +
                action("Record", "two") +
                "},"
                " {\"enabled\": true, \"pin\": \"TF-3\", \"rising\": {\"command\": \"\"}, \"falling\": {}},"
                " {\"enabled\": true, \"pin\": \"TF-4\", \"rising\": " +
                action("OLED Navigation", "Up") + ", \"falling\": " + action("OLED Navigation", "Down") +
                "},"
                " {\"enabled\": true, \"pin\": \"TF-5\", \"rising\": " +
                action("OLED Navigation", "Up") + ", \"falling\": " + action("Record", "five") +
                "},"
                " {\"enabled\": true, \"pin\": \"nope\", \"falling\": " +
                action("Record", "none") + "}]");
    // Two of the six entries are watched. The unknown pin "nope" with gpio 2 is found by its
    // number, and TF-5 has a command on one edge besides its OLED one. TF-1 is disabled, TF-3 has
    // no command, TF-4 has OLED Navigation on both edges, and the last entry has neither a known
    // pin nor a number.
    int64_t t = start();
    EXPECT_EQ(manager.polledInputCount(), 2u);
    EXPECT_EQ(manager.eventInputCount(), 0u);
    for (const char* pin : {"TF-1", "TF-2", "TF-3", "TF-4", "TF-5"})
        SetPin(pin, true);
    manager.CheckGPIOInputs(t + 200 * MS);
    // TF-5 has risen too, but its rising action is an OLED one and leaves no call.
    EXPECT_EQ(calls, Calls{"Record(two)"});
    SetPin("TF-5", false);
    manager.CheckGPIOInputs(t + 400 * MS);
    EXPECT_EQ(calls, (Calls{"Record(two)", "Record(five)"}));
}

TEST_F(GPIOInputs, AMissingOrBrokenFileWatchesNothing) {
    // The empty text stands for no file at all and has to come first, because the later texts
    // leave a file behind. The second is cut off before its end, and the third is an object where
    // a list is needed.
    for (const char* text : {"", "[{\"enabled\": true, \"pin\": \"TF-1\"", "{\"enabled\": true}"}) {
        SCOPED_TRACE(text);
        GPIOManager m;
        if (*text)
            writeInputs(text);
        FdCallbackMap map;
        m.Initialize(map);
        EXPECT_EQ(m.polledInputCount() + m.eventInputCount(), 0u);
        m.Cleanup();
    }
}

TEST_F(GPIOInputs, PolledChangesInsideTheWindowWaitForItsEnd) {
    writeInputs("[{\"enabled\": true, \"pin\": \"TF-6\", \"rising\": " + action("Record", "up") +
                ", \"falling\": " + action("Record", "down") + "}]");
    // Starts a full second after initialisation, so that the first change is clear of any earlier
    // window.
    int64_t t = start() + 1000 * MS;
    SetPin("TF-6", true);
    manager.CheckGPIOInputs(t);
    ASSERT_EQ(calls, Calls{"Record(up)"});
    SetPin("TF-6", false);
    // 50 ms after the action the fall is seen but held; at 101 ms the pin is still low and the
    // falling command runs.
    manager.CheckGPIOInputs(t + 50 * MS);
    EXPECT_EQ(calls.size(), 1u);
    manager.CheckGPIOInputs(t + 101 * MS);
    EXPECT_EQ(calls, (Calls{"Record(up)", "Record(down)"}));
    // A bounce back to the acted-on level inside the window ends silently.
    SetPin("TF-6", true);
    // The window now counts from t + 101 ms, so this rise comes 29 ms into it. At t + 300 ms the
    // pin is low again, as at the last action, and nothing runs.
    manager.CheckGPIOInputs(t + 130 * MS);
    SetPin("TF-6", false);
    manager.CheckGPIOInputs(t + 300 * MS);
    EXPECT_EQ(calls.size(), 2u);
}

namespace {

// Callback inputs on lines that deliver edge events through pipes.
class EdgeInputs : public GPIOInputs {
protected:
    void SetUp() override {
        GPIOInputs::SetUp();
        // Chip 0 opens with 32 lines and no other chip opens. The manager takes ownership, so
        // lines is a bare pointer that is valid only while the manager keeps the object.
        auto requests = std::make_unique<PipeLineRequests>(std::map<int, int>{{0, 32}});
        lines = requests.get();
        manager.setLineRequests(std::move(requests));
    }
    int watch(const EdgePin& pin) {
        // Must come before start, as lines are requested during Initialize. The pin is passed by
        // address and has to outlive the manager's use of it, hence the static pins in these
        // tests.
        manager.AddGPIOCallback(&pin, [this](int v) {
            levels.push_back(v);
            return true;
        });
        return lines->requests.empty() ? -1 : 0;
    }

    PipeLineRequests* lines = nullptr;
    std::vector<int> levels;
};

const EdgePin EDGE_PIN("EDGE-3", 0, 3);

} // namespace

TEST_F(EdgeInputs, EdgesInsideTheWindowAreCheckedAfterIt) {
    watch(EDGE_PIN);
    int64_t t = start() + 1000 * MS;
    ASSERT_EQ(manager.eventInputCount(), 1u);
    // The line is first requested as an input and then for both edges.
    EXPECT_EQ(lines->requests, (std::vector<std::string>{"input 0/3 QLXD", "both 0/3 QLXD"}));
    ASSERT_EQ(callbacks.size(), 1u);
    int fd = callbacks.begin()->first;

    // The pin file and the edge record are separate, so a real edge takes both: the record wakes
    // the manager, and the level is what it reads once a window has passed.
    EDGE_PIN.setValue(true);
    lines->sendEdge(fd, GPIOEVENT_EVENT_RISING_EDGE);
    EXPECT_FALSE(manager.HandleEdgeEvent(fd, t));
    ASSERT_EQ(levels, std::vector<int>{1});

    // Falling 50 ms after the action: held until the window has passed, then acted on as the pin now reads.
    EDGE_PIN.setValue(false);
    lines->sendEdge(fd, GPIOEVENT_EVENT_FALLING_EDGE);
    manager.HandleEdgeEvent(fd, t + 50 * MS);
    manager.CheckGPIOInputs(t + 80 * MS);
    EXPECT_EQ(levels.size(), 1u);
    manager.CheckGPIOInputs(t + 101 * MS);
    EXPECT_EQ(levels, (std::vector<int>{1, 0}));

    // 0 -> 1 -> 0 inside the window: nothing once it has passed.
    int64_t u = t + 101 * MS;
    lines->sendEdge(fd, GPIOEVENT_EVENT_RISING_EDGE);
    // The pin stays low throughout, as only records are sent; the check at u + 200 ms finds the
    // level of the last action.
    manager.HandleEdgeEvent(fd, u + 20 * MS);
    lines->sendEdge(fd, GPIOEVENT_EVENT_FALLING_EDGE);
    manager.HandleEdgeEvent(fd, u + 40 * MS);
    manager.CheckGPIOInputs(u + 200 * MS);
    EXPECT_EQ(levels.size(), 2u);

    // Two falling records in a row outside the window: the level is already 0, nothing runs.
    lines->sendEdge(fd, GPIOEVENT_EVENT_FALLING_EDGE);
    manager.HandleEdgeEvent(fd, u + 500 * MS);
    EXPECT_EQ(levels.size(), 2u);
    // Through the main loop's handler, on the real clock: early against the test's times, so held.
    EDGE_PIN.setValue(true);
    lines->sendEdge(fd, GPIOEVENT_EVENT_RISING_EDGE);
    EXPECT_FALSE(callbacks[fd](fd));
    EXPECT_EQ(levels.size(), 2u);
    // The last action was at u, which the real clock had not reached when the handler ran. This
    // time is well past the window, so the held rise is acted on.
    manager.CheckGPIOInputs(u + 1000 * MS);
    EXPECT_EQ(levels, (std::vector<int>{1, 0, 1}));
}

TEST_F(EdgeInputs, LinesThatCannotDeliverEdgesArePolled) {
    // Chip 8 is past the manager's handles, chip 2 does not open, line 40 is past chip 0's 32 lines.
    static const EdgePin chip8("EDGE-C8", 8, 1), noChip("EDGE-C2", 2, 1), pastEnd("EDGE-L40", 0, 40);
    for (const EdgePin* pin : {&chip8, &noChip, &pastEnd})
        watch(*pin);
    start();
    EXPECT_EQ(manager.polledInputCount(), 3u);
    EXPECT_EQ(manager.eventInputCount(), 0u);
    EXPECT_TRUE(callbacks.empty());
    // The manager must see from the chip and line numbers alone that no edges can come, without
    // trying a request.
    EXPECT_TRUE(lines->requests.empty());
}

TEST_F(GPIOInputs, PinListResource) {
    start();
    auto get = [this](const std::string& path, httpserver::arg_map args = {}) {
        httpserver::http_request req("GET", path, "", args, {}, "");
        return manager.render_GET(req);
    };
    auto descriptions = get("/gpio");
    EXPECT_EQ(descriptions->get_response_code(), 200);
    Json::Value list;
    ASSERT_TRUE(Json::Reader().parse(std::string(descriptions->get_body()), list));
    ASSERT_EQ(list.size(), PinCapabilities::getPinNames().size());
    EXPECT_EQ(SaveJsonToString(list[0], ""),
              SaveJsonToString(PinCapabilities::getPinByName(PinCapabilities::getPinNames()[0]).toJSON(), ""));
    // The list is sent as compact JSON on one line.
    EXPECT_EQ(std::string(descriptions->get_body()).find('\n'), std::string::npos);

    auto names = get("/gpio", {{"list", "true"}});
    // With list=true the same path answers bare names in the same order, not descriptions.
    ASSERT_TRUE(Json::Reader().parse(std::string(names->get_body()), list));
    EXPECT_EQ(list[0].asString(), PinCapabilities::getPinNames()[0]);

    auto below = get("/gpio/TF-1");
    // Only /gpio itself is served by GET; a path below it is not found, even for a pin that
    // exists.
    EXPECT_EQ(below->get_response_code(), 404);
    EXPECT_EQ(std::string(below->get_body()), "Not Found");
}

TEST_F(GPIOInputs, GPIOCommand) {
    start();
    ASSERT_NE(CommandManager::INSTANCE.getCommand("GPIO"), nullptr);
    struct Case {
        std::vector<std::string> args;
        bool error;
        std::string text;
        bool level;
    };
    // Only "1" and "true" set the pin high, and the case of the letters counts. The accepted
    // values alternate between high and low, so each one has to change the pin to pass.
    for (const Case& c : {Case{{"TF-7", "1"}, false, "OK", true}, Case{{"TF-7", "yes"}, false, "OK", false},
                          Case{{"TF-7", "true"}, false, "OK", true}, Case{{"TF-7", "True"}, false, "OK", false},
                          Case{{"TF-99", "1"}, true, "No Pin Named TF-99", false},
                          Case{{"TF-7"}, true, "Invalid number of arguments. GPIO needs two arguments.", false}}) {
        SCOPED_TRACE(c.text + " " + c.args.back());
        auto result = CommandManager::INSTANCE.run("GPIO", c.args);
        EXPECT_EQ(result->isError(), c.error);
        EXPECT_EQ(result->get(), c.text);
        EXPECT_EQ(result->contentType(), "text/plain");
        // The refused commands have no level to check, as one names no existing pin and the other
        // gives no value.
        if (!c.error) {
            EXPECT_EQ(PinLevel("TF-7"), c.level);
        }
    }
}
