/*
 * Feeds JSON port entries to an output monitor and checks the resulting pin levels, warnings, log
 * lines, recorded commands and JSON replies. The fixture joins the monitor to a GPIO manager and
 * sensors, and loads command presets from a file. Tests add ports first, then switch the outputs,
 * set fuse or interrupt pins and call the input check, since a pin change takes effect at that
 * poll. Pin levels, presets, commands and warnings belong to the whole program, so the fixture
 * resets pins and presets at the start and removes its commands and the warnings at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <httpserver.hpp>

#include "BoardWorld.h"
#include "GPIOManager.h"
#include "OutputMonitor.h"
#include "RecordingCommand.h"
#include "Sensors.h"
#include "Warnings.h"
#include "commands/CommandManager.h"
#include "common.h"
#include "pins/PinCapabilities.h"
#include "settings.h"

namespace {

const int64_t SECOND_US = 1000000;

Json::Value json(const std::string& text) {
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

int warningCount(const std::string& text) {
    auto warnings = WarningHolder::GetWarnings();
    return (int)std::count(warnings.begin(), warnings.end(), text);
}

int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// Declaration order matters: the commands are built from calls, and the monitor from gpio and
// sensors, so these must be declared before their users and are destroyed after them.
class Ports : public ::testing::Test {
protected:
    void SetUp() override {
        boardWorld();
        for (const std::string& name : PinCapabilities::getPinNames())
            SetPin(name, false);
        // The manager gets pointers to members of this fixture, so TearDown has to take them out
        // before the fixture is destroyed.
        for (RecordingCommand* c : {&record, &testStart, &testStop})
            CommandManager::INSTANCE.addCommand(c);
        writePresets("[]");
    }
    void TearDown() override {
        for (RecordingCommand* c : {&record, &testStart, &testStop})
            CommandManager::INSTANCE.removeCommand(c);
        monitor.Cleanup();
        gpio.Cleanup();
        for (const std::string& w : WarningHolder::GetWarnings())
            WarningHolder::RemoveWarning(w);
        RemoveRootTree("/sys/bus");
        RemoveRootTree("/cur");
    }
    static void writePresets(const std::string& commands) {
        std::filesystem::create_directories(getQLXMediaDir("/config"));
        WriteWholeFile(getQLXMediaDir("/config/commandPresets.json"), "{\"commands\": " + commands + "}");
        CommandManager::INSTANCE.LoadPresets();
    }
    void add(const std::string& name, const std::string& config, bool inUse = true) {
        monitor.AddPortConfiguration(name, json(config), inUse);
    }
    // One main-loop check of the inputs, a second further on each time so no window holds it back.
    void checkInputs() {
        now += SECOND_US;
        gpio.CheckGPIOInputs(now);
    }
    Json::Value report(const std::string& path = "/qlxd/ports") {
        httpserver::http_request req("GET", path, "", {}, {}, "");
        auto response = monitor.render_GET(req);
        lastCode = response->get_response_code();
        return json(std::string(response->get_body()));
    }

    Calls calls;
    RecordingCommand record{"Record", calls};
    RecordingCommand testStart{"Test Start", calls};
    RecordingCommand testStop{"Test Stop", calls};
    GPIOManager gpio;
    Sensors sensors;
    OutputMonitor monitor{gpio, sensors};
    int64_t now = GetTime();
    int lastCode = 0;
};

} // namespace

TEST_F(Ports, EnablePinsFollowTheOutputs) {
    add("Port #1", R"({"enablePin": "TF-1", "row": 2, "col": "x"})");
    add("Port #2", R"({"enablePin": "TF-1"})");
    add("Port #3", R"({"enablePin": "!TF-2"})");
    add("Port #4", R"({"enablePin": "TF-3"})", false);
    add("Port #5", R"({"group": 3})");
    add("Port #6", R"({"enablePin": "TF-404", "group": 1})");
    // Six entries give five ports. The group count is one above the highest group number given:
    // group 3 makes it 4.
    ASSERT_EQ(monitor.portCount(), 5u);
    EXPECT_EQ(monitor.groupCount, 4);
    EXPECT_EQ(monitor.port(4).enablePin, nullptr);
    EXPECT_EQ(warningCount("Could not find pin TF-404 to enable output Port #6"), 1);
    // Registered at the off level.
    EXPECT_FALSE(PinLevel("TF-1"));
    // TF-2 is written with '!', so its off level is high. SetUp had set it low, which shows that
    // adding the port drove the pin.
    EXPECT_TRUE(PinLevel("TF-2"));

    monitor.EnableOutputs();
    EXPECT_TRUE(PinLevel("TF-1"));
    EXPECT_FALSE(PinLevel("TF-2"));
    EXPECT_FALSE(PinLevel("TF-3"));
    Json::Value r = report();
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0], json(R"({"name": "Port #1", "enabled": true, "status": true, "row": 2, "col": "x"})"));
    EXPECT_EQ(r[1], json(R"({"name": "Port #2", "enabled": true, "status": true})"));
    EXPECT_EQ(r[2], json(R"({"name": "Port #3", "enabled": true, "status": true})"));
    EXPECT_EQ(r[3], json(R"({"name": "Port #4", "enabled": false, "status": true})"));
    EXPECT_FALSE(monitor.port(3).enabled);
    EXPECT_TRUE(monitor.port(0).enabled);

    monitor.DisableOutputs();
    EXPECT_FALSE(PinLevel("TF-1"));
    EXPECT_TRUE(PinLevel("TF-2"));
    EXPECT_FALSE(monitor.port(0).enabled);
}

// The prefixes are read in a fixed order, '!' before '+' or '-'. With "!-TF-4" both are taken off
// and the good level becomes 1; with "-!TF-6" the '-' goes, the rest "!TF-6" is looked up as a
// name and no pin is found.
TEST_F(Ports, FusePinPrefixes) {
    struct Case {
        const char* config;
        const char* pin;
        int okValue;
        const char* warning;
    };
    for (Case c :
         {Case{R"({"eFusePin": "!-TF-4"})", "TF-4", 1, nullptr}, Case{R"({"eFusePin": "+TF-5"})", "TF-5", 0, nullptr},
          Case{R"({"eFusePin": "-!TF-6"})", nullptr, 0, "Could not find pin !TF-6 to handle fuse for output P"},
          Case{R"({"eFusePin": "TF-4", "eFuseInterruptPin": "!TF-7"})", "TF-4", 0, nullptr},
          Case{R"({"eFusePin": "TF-4", "eFuseInterruptPin": "TF-99"})", "TF-4", 0,
               "Could not find pin TF-99 to handle fuse interrupts for output P"}}) {
        SCOPED_TRACE(c.config);
        OutputMonitor m(gpio, sensors);
        m.AddPortConfiguration("P", json(c.config), true);
        ASSERT_EQ(m.portCount(), 1u);
        const PortPinInfo& port = m.port(0);
        EXPECT_EQ(port.eFusePin ? port.eFusePin->name : "", c.pin ? c.pin : "");
        EXPECT_EQ(port.eFuseOkValue, c.okValue);
        if (c.warning) {
            EXPECT_EQ(warningCount(c.warning), 1);
        }
        m.Cleanup();
    }
    // The interrupt pin's '!' changes nothing; the fuse pin is then watched through it alone.
    OutputMonitor m(gpio, sensors);
    // Compared as a difference, because the cases above used the same GPIO manager. Two pins are
    // configured but one input is added, the interrupt pin.
    size_t before = gpio.polledInputCount();
    m.AddPortConfiguration("Q", json(R"({"eFusePin": "TF-4", "eFuseInterruptPin": "!TF-8"})"), true);
    EXPECT_EQ(m.port(0).eFuseInterruptPin, PinCapabilities::getPinByName("TF-8").ptr());
    EXPECT_EQ(gpio.polledInputCount(), before + 1);
    m.Cleanup();
}

TEST_F(Ports, SharedInterruptReportsEachTripOnceUntilEnabled) {
    // Port A gets enable pin TF-7 and fuse TF-11, B gets TF-8 and TF-12, C gets TF-9 and TF-13.
    // All three name TF-14 as interrupt, yet it is polled once.
    for (int i = 0; i < 3; i++)
        add(std::string(1, 'A' + i), "{\"enablePin\": \"TF-" + std::to_string(7 + i) + "\", \"eFusePin\": \"TF-" +
                                         std::to_string(11 + i) + "\", \"eFuseInterruptPin\": \"TF-14\"}");
    EXPECT_EQ(gpio.polledInputCount(), 1u);
    LogCapture log;
    monitor.EnableOutputs();
    // The fuse pin has to be high before the interrupt is polled, because the interrupt says only
    // that some fuse changed and the ports' own fuse pins tell which.
    SetPin("TF-12", true);
    SetPin("TF-14", true);
    checkInputs();
    EXPECT_TRUE(PinLevel("TF-7"));
    EXPECT_FALSE(PinLevel("TF-8"));
    EXPECT_TRUE(PinLevel("TF-9"));
    EXPECT_EQ(warningCount("eFUSE Triggered for B"), 1);
    EXPECT_EQ(report()[1]["status"], false);
    // The falling interrupt is a change too. B's fuse still reads tripped then, but it has been
    // reported already, so the log stays at one line.
    SetPin("TF-14", false);
    checkInputs();
    EXPECT_EQ(occurrences(log.Text(), "eFUSE Triggered for B"), 1);

    monitor.EnableOutputs();
    EXPECT_EQ(warningCount("eFUSE Triggered for B"), 1); // still tripped
    SetPin("TF-14", true);
    checkInputs();
    // Enabling again armed the report, so the same lasting trip adds one more line, making two.
    EXPECT_EQ(occurrences(log.Text(), "eFUSE Triggered for B"), 2);
    EXPECT_EQ(occurrences(log.Text(), "eFUSE Triggered for A"), 0);

    SetPin("TF-12", false);
    monitor.EnableOutputs();
    EXPECT_EQ(warningCount("eFUSE Triggered for B"), 0);
    EXPECT_TRUE(calls.empty());
}

TEST_F(Ports, FusePinTripRunsThePresetWithThePortName) {
    writePresets(R"([{"name": "EFUSE_TRIGGERED", "command": "Record", "args": ["%PORT%"]}])");
    add("Port #9", R"({"enablePin": "TF-15", "eFusePin": "TF-16"})");
    SetPin("TF-16", true);
    checkInputs(); // not enabled yet: switched off, not reported
    EXPECT_TRUE(calls.empty());
    // The pin must be seen low again before enabling, so that raising it later is a fresh change
    // for the poll.
    SetPin("TF-16", false);
    checkInputs();
    monitor.EnableOutputs();
    SetPin("TF-16", true);
    checkInputs();
    EXPECT_FALSE(PinLevel("TF-15"));
    EXPECT_EQ(calls, Calls{"Record(Port #9)"});
    EXPECT_EQ(warningCount("eFUSE Triggered for Port #9"), 1);
}

// The commands nest: Outputs On runs the OUTPUTS_ENABLED preset, which runs Outputs Off, which
// runs OUTPUTS_DISABLED. If the monitor held a non-recursive lock while running a preset, the
// inner switch would wait for ever and the test would hang.
TEST_F(Ports, PresetThatSwitchesTheOutputsAgainDoesNotDeadlock) {
    writePresets(R"([{"name": "OUTPUTS_ENABLED", "command": "Outputs Off"},
                     {"name": "OUTPUTS_DISABLED", "command": "Record", "args": ["off"]}])");
    add("Port #1", R"({"enablePin": "TF-17"})");
    FdCallbackMap callbacks;
    monitor.Initialize(callbacks);
    EXPECT_TRUE(callbacks.empty());
    auto result = CommandManager::INSTANCE.run("Outputs On", std::vector<std::string>{});
    EXPECT_EQ(result->get(), "OK");
    EXPECT_FALSE(PinLevel("TF-17"));
    EXPECT_EQ(calls, Calls{"Record(off)"});
}

TEST_F(Ports, NoEnablePinsStillRunsThePreset) {
    writePresets(R"([{"name": "OUTPUTS_ENABLED", "command": "Record", "args": ["on"]}])");
    LogCapture log;
    monitor.EnableOutputs();
    EXPECT_EQ(calls, Calls{"Record(on)"});
    EXPECT_EQ(log.Text().find("Enabling outputs"), std::string::npos);
}

TEST_F(Ports, AutomaticSwitchingFollowsTheSetting) {
    add("Port #1", R"({"enablePin": "TF-20"})");
    // At 0 the two Auto calls leave the pin as it is, in both directions, while a direct
    // EnableOutputs still works.
    SetSetting("AutoEnableOutputs", 0);
    monitor.AutoEnableOutputs();
    EXPECT_FALSE(PinLevel("TF-20"));
    monitor.EnableOutputs();
    monitor.AutoDisableOutputs();
    EXPECT_TRUE(PinLevel("TF-20"));
    SetSetting("AutoEnableOutputs", 1);
    monitor.AutoDisableOutputs();
    EXPECT_FALSE(PinLevel("TF-20"));
    monitor.AutoEnableOutputs();
    EXPECT_TRUE(PinLevel("TF-20"));
}

TEST_F(Ports, CurrentsFlooredAndRestrictedToTheLockedGroup) {
    WriteRootFile("/cur/a", "300\n");
    WriteRootFile("/cur/b", "50\n");
    WriteRootFile("/sys/bus/iio/devices/iio:device0/in_voltage1_raw", "7\n");
    add("Port #1", R"({"currentSensor": {"path": "/cur/a", "scale": 2, "offset": 100}})");
    add("Port #2", R"({"currentSensor": {"path": "/cur/b", "offset": 100}, "group": 1})");
    add("Port #3", R"({"currentSensor": {"sensor": "iio", "channel": 1}, "group": 1})");
    add("Port #4", R"({"currentSensor": {"path": "/cur/missing"}})");
    add("Port #5", R"({"currentSensor": {"sensor": "nowhere"}})");
    // A value is (reading - offset) * scale, floored at 0: (300 - 100) * 2 = 400, and 50 - 100 =
    // -50 becomes 0. Port #3 has neither, so 7 passes through; the missing file and the unknown
    // sensor read 0.
    EXPECT_EQ(monitor.GetPortCurrentValues(), (std::vector<float>{400, 0, 7, 0, 0}));
    monitor.lockToGroup(1);
    EXPECT_EQ(monitor.GetPortCurrentValues(), (std::vector<float>{0, 0, 7, 0, 0}));
    // While locked to group 1, a count for Port #1 is ignored and it keeps -1, the mark of a port
    // not measured. Indexes 9 and -1 name no port; setting them does nothing, and reading 9 gives
    // 0.
    monitor.SetPixelCount(0, 50, 60);
    monitor.SetPixelCount(2, 70, 80);
    monitor.SetPixelCount(9, 1, 1);
    monitor.SetPixelCount(-1, 1, 1);
    EXPECT_EQ(monitor.GetPixelCount(0), -1);
    EXPECT_EQ(monitor.GetPixelCount(2), 70);
    EXPECT_EQ(monitor.GetPixelCount(9), 0);
    monitor.lockToGroup(-1);
    // The group is the first argument and the port index the second: index 2 is Port #3, in group
    // 1. An index outside the list is in no group.
    EXPECT_TRUE(monitor.isPortInGroup(1, 2));
    EXPECT_FALSE(monitor.isPortInGroup(0, 2));
    EXPECT_FALSE(monitor.isPortInGroup(0, -1));
    EXPECT_FALSE(monitor.isPortInGroup(0, 5));
}

TEST_F(Ports, ResourceWithoutPorts) {
    // Port entries of a cape file that are not objects watch nothing.
    for (const char* entry : {"[\"enablePin\"]", "5", "\"TF-1\"", "null"})
        add("Port #1", entry);
    EXPECT_EQ(report("/qlxd/ports/list"), json(R"(["--ALL--"])"));
    EXPECT_EQ(report("/qlxd/ports/pixelCount"), json("[]"));
    EXPECT_TRUE(calls.empty());
    for (const char* path : {"/qlxd", "/qlxd/portsx", "/"}) {
        httpserver::http_request req("GET", path, "", {}, {}, "");
        auto response = monitor.render_GET(req);
        EXPECT_EQ(response->get_response_code(), 404) << path;
        EXPECT_EQ(std::string(response->get_body()), "Not Found");
    }
}

TEST_F(Ports, ResourceOverHTTPJudgedByJq) {
    WriteRootFile("/cur/a", "101\n");
    add("Port #1", R"({"enablePin": "TF-18", "currentSensor": {"path": "/cur/a", "scale": 0.5}, "row": 1})");
    add("Port #2", R"({"eFusePin": "TF-19", "col": 4})");
    monitor.SetPixelCount(0, 98, 100);
    monitor.EnableOutputs();
    httpserver::webserver server(httpserver::create_webserver(0).bind_address("127.0.0.1").max_threads(2));
    // The last argument makes the resource answer the paths below it too, which /list, /pixelCount
    // and /stop need.
    server.register_resource("/qlxd/ports", &monitor, true);
    ASSERT_TRUE(server.start());
    std::string base = "http://127.0.0.1:" + std::to_string(server.get_bound_port()) + "/qlxd/ports";
    auto jq = [&](const std::string& path, const std::string& filter) {
        return RunCapture("curl -s '" + base + path + "' | jq -c '" + filter + "'");
    };
    EXPECT_EQ(jq("", "map(keys)"),
              "[[\"enabled\",\"ma\",\"name\",\"pixelCount\",\"row\",\"status\"],[\"col\",\"name\",\"status\"]]\n");
    // 101 * 0.5 = 50.5 rounds away from zero.
    EXPECT_EQ(jq("", ".[0].ma, .[0].pixelCount, .[0].enabled, .[1].status"), "51\n98\ntrue\ntrue\n");
    EXPECT_EQ(jq("/list", "."), "[\"--ALL--\",\"Port #1\",\"Port #2\"]\n");
    EXPECT_EQ(jq("/pixelCount", "length"), "2\n");
    EXPECT_EQ(jq("/stop", "length"), "2\n");
    EXPECT_EQ(calls, (Calls{"Test Start(50,Output Specific,--ALL--,999)", "Test Stop()"}));
    // The server's threads call into the monitor, so they must end before TearDown cleans it up.
    server.stop();
}
