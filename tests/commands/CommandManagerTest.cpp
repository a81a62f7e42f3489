/*
 * Exercises the command registry: replacing commands, running them from lists, JSON, MQTT topics
 * and presets, and converting old event files. Recording commands write their name and arguments
 * into a shared list, which the tests compare with the calls they expect. The fixture has a
 * manager of its own, while the preset command tests use the global instance. The presets file
 * must be written before Init or LoadPresets, since those read it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Events.h"
#include "RecordingCommand.h"
#include "TestSupport.h"
#include "Timers.h"
#include "commands/CommandManager.h"
#include "common.h"
#include "jsonutils.h"
#include "settings.h"

namespace {

// A private registry with recording commands; its destructor deletes what is still registered.
class Registry : public ::testing::Test {
protected:
    // The registry takes over the new command, so the returned pointer is valid just until the
    // command is replaced or cleaned up.
    RecordingCommand* add(const std::string& name, bool hide = false) {
        auto* c = new RecordingCommand(name, calls, hide);
        cm.addCommand(c);
        return c;
    }
    // Declared before cm so that it outlives the registry and the commands built with it.
    Calls calls;
    CommandManager cm;
};

void writePresets(const std::string& json) {
    std::filesystem::create_directories(getQLXMediaDir("/config"));
    WriteWholeFile(getQLXMediaDir("/config/commandPresets.json"), json);
}

} // namespace

TEST_F(Registry, LookupIsExactAndReplacementDestroysTheOldCommand) {
    struct Noting : RecordingCommand {
        Noting(Calls& calls, bool& gone) : RecordingCommand("Start Playlist", calls), gone(gone) {}
        ~Noting() override { gone = true; }
        bool& gone;
    };
    bool firstGone = false;
    cm.addCommand(new Noting(calls, firstGone));
    auto* second = add("Start Playlist");
    EXPECT_TRUE(firstGone);
    // A replacement deletes the old entry, so adding the same pointer again has to be told apart
    // or second would dangle.
    cm.addCommand(second); // the same command again stays
    EXPECT_EQ(cm.getCommand("Start Playlist"), second);
    EXPECT_EQ(cm.run("Start Playlist", std::vector<std::string>{"a"})->get(), "Start Playlist ran");
    EXPECT_EQ(calls, Calls{"Start Playlist(a)"});

    auto r = cm.run("start playlist", std::vector<std::string>{});
    EXPECT_TRUE(r->isError());
    EXPECT_EQ(r->get(), "No Command: start playlist");

    RecordingCommand other("Start Playlist", calls);
    cm.removeCommand(&other); // removes whatever holds that name
    EXPECT_TRUE(cm.run("Start Playlist", std::vector<std::string>{})->isError());
    // removeCommand gives up the entry without deleting it, so second belongs to the test again.
    delete second;

    // The GPIO command stays its registrar's, replaced or not.
    RecordingCommand gpio("GPIO", calls);
    // Both objects are on the stack, so a registry that deleted a replaced GPIO command would free
    // memory it does not own.
    RecordingCommand laterGpio("GPIO", calls);
    cm.addCommand(&gpio);
    cm.addCommand(&laterGpio);
    EXPECT_EQ(cm.getCommand("GPIO"), &laterGpio);
    cm.removeCommand("GPIO");
}

TEST_F(Registry, JsonArgumentsBecomeTexts) {
    add("Echo");
    // Numbers and booleans are written out as text, and null becomes an empty argument, hence the
    // trailing comma in the first expected call.
    cm.run("Echo", LoadJsonFromString(R"(["s", 5, 2.5, true, false, null])"));
    // A value that is no array gives no arguments at all.
    cm.run("Echo", Json::Value(7));
    cm.run(LoadJsonFromString(R"({"command": "Echo", "args": ["x"], "multisyncHosts": "ignored"})"));
    EXPECT_EQ(calls, (Calls{"Echo(s,5,2.5,true,false,)", "Echo()", "Echo(x)"}));
    EXPECT_TRUE(cm.run(LoadJsonFromString(R"({"args": []})"))->isError());
}

TEST_F(Registry, MultisyncCommandsAreSentNotRun) {
    add("Echo");
    // The name is not looked up here: an unregistered command is answered as sent, and the
    // registered Echo below is not run either.
    auto r = cm.run(LoadJsonFromString(R"({"command": "Nowhere", "multisyncCommand": true, "args": [1]})"));
    EXPECT_FALSE(r->isError());
    EXPECT_EQ(r->get(), "Command Sent");
    cm.run(LoadJsonFromString(R"({"command": "Echo", "multisyncCommand": true})"));
    EXPECT_TRUE(calls.empty());
}

TEST_F(Registry, RemoteCommandsGoThroughTheUrlCommand) {
    add("URL");
    // The call becomes three arguments for the URL command: the address with the name
    // percent-encoded, the method, and the arguments as JSON. An empty list is sent as null rather
    // than [].
    cm.runRemoteCommand("10.0.0.9", "Start Playlist", {"Show 1"});
    cm.runRemoteCommand("player2", "Stop Now", {});
    EXPECT_EQ(calls, (Calls{"URL(http://10.0.0.9:32322/command/Start%20Playlist,POST,[\"Show 1\"])",
                            "URL(http://player2:32322/command/Stop%20Now,POST,null)"}));
}

TEST_F(Registry, DescriptionsInByteOrderWithoutHiddenCommands) {
    EXPECT_TRUE(cm.getDescriptions().isNull());
    for (const char* n : {"Volume Set", "URL", "Effect Start", "All Lights Off"})
        add(n);
    add("Secret", true);
    std::vector<std::string> names;
    for (const auto& d : cm.getDescriptions())
        names.push_back(d["name"].asString());
    EXPECT_EQ(names, (std::vector<std::string>{"All Lights Off", "Effect Start", "URL", "Volume Set"}));
}

TEST_F(Registry, CleanupLeavesTheGpioCommandToItsOwner) {
    RecordingCommand gpio("GPIO", calls);
    cm.addCommand(&gpio);
    add("Other");
    cm.Cleanup();
    EXPECT_TRUE(cm.getDescriptions().isNull());
    // Reading the name relies on the object still being alive after Cleanup has emptied the
    // registry.
    EXPECT_EQ(gpio.name, "GPIO");
}

TEST_F(Registry, MqttTopicsNameCommandsAndArguments) {
    add("Start Playlist");
    add("Volume Set");
    add("Stop Now");
    // Segments after the command name are its arguments, and a payload that is not empty is
    // appended as the last one. {Payload} places it elsewhere instead: payload P with {Payload}/x
    // gives P,x. Quotes keep a slash inside one argument. A trailing slash adds an empty argument
    // just when a payload follows it. Without a command name the payload is read as a JSON command
    // object.
    struct Case {
        const char* topic;
        const char* payload;
        const char* call;
    } cases[] = {
        {"/set/command/Start Playlist/Show", "", "Start Playlist(Show)"},
        {"/set/command/Volume Set", "70", "Volume Set(70)"},
        {"/set/command/Stop Now", "", "Stop Now()"},
        {"/set/command/Start Playlist/'a/b'", "", "Start Playlist(a/b)"},
        {"/set/command/Start Playlist/{Payload}/x", "P", "Start Playlist(P,x)"},
        {"/set/command/Start Playlist/", "", "Start Playlist()"},
        {"/set/command/Start Playlist/", "P", "Start Playlist(,P)"},
        {"/set/command", R"({"command": "Stop Now"})", "Stop Now()"},
        {"/set/command/", R"({"command": "Volume Set", "args": [5]})", "Volume Set(5)"},
    };
    for (const auto& c : cases) {
        calls.clear();
        cm.HandleMQTTCommand(c.topic, c.payload);
        EXPECT_EQ(calls, Calls{c.call}) << c.topic;
    }
    calls.clear();
    cm.HandleMQTTCommand("/set/command", "not json");
    cm.HandleMQTTCommand("/set/command", "[1]");
    EXPECT_TRUE(calls.empty());
}

TEST_F(Registry, PresetsRunByNameAndSlotWithKeywords) {
    writePresets(R"({"commands": [
        {"name": "B", "command": "Echo", "args": ["b1"], "presetSlot": 3},
        {"name": "A", "command": "Echo", "args": ["a1 %SEQUENCE_NAME%", 5], "presetSlot": 3},
        {"name": "A", "command": "Missing", "args": []},
        {"name": "A", "command": "Echo", "args": ["%UNKNOWN%"]}
    ]})");
    add("Echo");
    cm.LoadPresets();

    // The presets of this name run in file order, and the unregistered command does not stop the
    // one after it. A keyword with no value given, such as %UNKNOWN%, stays as written.
    EXPECT_TRUE(cm.TriggerPreset("A", {{"SEQUENCE_NAME", "show.vseq"}}));
    EXPECT_EQ(calls, (Calls{"Echo(a1 show.vseq,5)", "Echo(%UNKNOWN%)"}));

    calls.clear();
    EXPECT_FALSE(cm.TriggerPreset("a"));
    EXPECT_TRUE(cm.TriggerPreset("B"));
    EXPECT_EQ(calls, Calls{"Echo(b1)"});

    calls.clear();
    // Within a slot the order is by name, not by place in the file, so A runs before B. No keyword
    // value is passed, so the text stays.
    EXPECT_TRUE(cm.TriggerPreset(3));
    EXPECT_EQ(calls, (Calls{"Echo(a1 %SEQUENCE_NAME%,5)", "Echo(b1)"}));

    calls.clear();
    // Presets without a presetSlot count as slot 0. A slot with no presets still answers true,
    // unlike an unknown name.
    EXPECT_TRUE(cm.TriggerPreset(0));
    EXPECT_EQ(calls, Calls{"Echo(%UNKNOWN%)"});
    EXPECT_TRUE(cm.TriggerPreset(42));
}

TEST(Presets, OldEventFilesAreConvertedOnce) {
    std::filesystem::remove_all(getQLXMediaDir("/config"));
    std::filesystem::remove_all(getQLXMediaDir("/events"));
    std::filesystem::create_directories(getQLXMediaDir("/config"));
    std::filesystem::create_directories(getQLXMediaDir("/events"));
    {
        CommandManager cm;
        cm.LoadPresets();
        EXPECT_EQ(LoadJsonFromFile(getQLXMediaDir("/config/commandPresets.json")),
                  LoadJsonFromString(R"({"commands": []})"));
    }
    // The list written above has to go so that the next load finds no presets file and turns to
    // the event files.
    std::filesystem::remove(getQLXMediaDir("/config/commandPresets.json"));
    WriteWholeFile(getQLXMediaDir("/events/03_12.vevt"),
                   R"({"name": "late", "command": "Echo", "args": ["2"], "majorId": 3, "minorId": 12})");
    WriteWholeFile(getQLXMediaDir("/events/01_01.vevt"),
                   R"({"name": "early", "command": "Echo", "args": ["1"], "majorId": 1, "minorId": 1})");
    WriteWholeFile(getQLXMediaDir("/events/02_02.vevt"), "{broken");
    Calls calls;
    CommandManager cm;
    cm.addCommand(new RecordingCommand("Echo", calls));
    cm.LoadPresets();
    // Files are taken in name order, 01_01 before 03_12 although written the other way round, and
    // the broken one is skipped. The ids are dropped and both presets get slot 0.
    EXPECT_EQ(LoadJsonFromFile(getQLXMediaDir("/config/commandPresets.json")), LoadJsonFromString(R"({"commands": [
        {"name": "early", "command": "Echo", "args": ["1"], "presetSlot": 0},
        {"name": "late", "command": "Echo", "args": ["2"], "presetSlot": 0}]})"));
    EXPECT_TRUE(FileExists(getQLXMediaDir("/events/01_01.vevt")));
    cm.TriggerPreset(0);
    EXPECT_EQ(calls, (Calls{"Echo(1)", "Echo(2)"}));
}

TEST(PresetCommands, ArgumentRulesAndAnswers) {
    writePresets(R"({"commands": [
        {"name": "P", "command": "Echo", "args": ["p"]},
        {"name": "S7", "command": "Echo", "args": ["s7"], "presetSlot": 7},
        {"name": "S0", "command": "Echo", "args": ["s0"]}
    ]})");
    Calls calls;
    CommandManager& cm = CommandManager::INSTANCE;
    cm.Init();
    cm.addCommand(new RecordingCommand("Echo", calls));
    using V = std::vector<std::string>;
    // Slot texts are read as far as they are numeric: 7abc is 7, and abc is 0, which runs the two
    // presets without a slot. The single preset command refuses an extra argument, while the
    // multiple forms pass over blanks, unknown names and numbers too large for an int and still
    // succeed.
    struct Case {
        const char* command;
        V args;
        const char* answer;
        bool error;
        Calls ran;
    } cases[] = {
        {"Trigger Command Preset", {"P"}, "Preset Triggered", false, {"Echo(p)"}},
        {"Trigger Command Preset", {"P", "x"}, "Not found", true, {}},
        {"Trigger Command Preset", {"nope"}, "Not found", true, {}},
        {"Trigger Command Preset Slot", {"7abc"}, "Preset Triggered", false, {"Echo(s7)"}},
        {"Trigger Command Preset Slot", {"abc"}, "Preset Triggered", false, {"Echo(p)", "Echo(s0)"}},
        {"Trigger Command Preset Slot", {}, "Not found", true, {}},
        {"Trigger Multiple Command Presets", {"", "P", "", "nope"}, "Presets Triggered", false, {"Echo(p)"}},
        {"Trigger Multiple Command Presets", {}, "Not found", true, {}},
        {"Trigger Multiple Command Preset Slots", {"7", "", "99999999999"}, "Presets Triggered", false, {"Echo(s7)"}},
    };
    for (const auto& c : cases) {
        calls.clear();
        auto r = cm.run(c.command, c.args);
        EXPECT_EQ(r->get(), c.answer) << c.command;
        EXPECT_EQ(r->isError(), c.error) << c.command;
        EXPECT_EQ(calls, c.ran) << c.command;
    }

    // A delayed trigger of the same identifier replaces the earlier one.
    calls.clear();
    EXPECT_EQ(cm.run("Trigger Command Preset In Future", std::vector<std::string>{"t", "60000"})->get(), "Not found");
    EXPECT_EQ(cm.run("Trigger Command Preset In Future", std::vector<std::string>{"t", "1000", "P"})->get(),
              "Timer Started");
    // Taken between the two triggers: at start + 2000 the first, due after 1000 ms, would have
    // fired had it not been replaced. The second is due 5000 ms after a moment at or just past
    // start, so start + 6000 leaves a margin.
    int64_t start = GetTimeMS();
    EXPECT_EQ(cm.run("Trigger Command Preset In Future", std::vector<std::string>{"t", "5000", "P"})->get(),
              "Timer Started");
    Timers::INSTANCE.fireTimersInternal(start + 2000);
    EXPECT_TRUE(calls.empty());
    Timers::INSTANCE.fireTimersInternal(start + 6000);
    EXPECT_EQ(calls, Calls{"Echo(p)"});
    // The timer fires once; a later time does not run the preset again.
    Timers::INSTANCE.fireTimersInternal(start + 60000);
    EXPECT_EQ(calls, Calls{"Echo(p)"});

    // Commands arriving on the MQTT command topics reach the registry through the event bus.
    calls.clear();
    Events::InvokeCallback("/set/command/#", "/set/command/Echo/x", "");
    Events::InvokeCallback("/set/command", "/set/command", R"({"command": "Echo"})");
    EXPECT_EQ(calls, (Calls{"Echo(x)", "Echo()"}));
    // The instance outlives calls, so the Echo command built with it is dropped here.
    cm.Cleanup();
}

TEST(PresetCommands, PresetsThatTriggerEachOtherStopAtABoundedDepth) {
    writePresets(R"({"commands": [
        {"name": "A", "command": "Echo", "args": ["a"]},
        {"name": "A", "command": "Trigger Command Preset", "args": ["B"]},
        {"name": "B", "command": "Trigger Command Preset", "args": ["A"]}
    ]})");
    Calls calls;
    CommandManager& cm = CommandManager::INSTANCE;
    cm.Init();
    cm.addCommand(new RecordingCommand("Echo", calls));
    EXPECT_TRUE(cm.TriggerPreset("A"));
    // Each round through A and B nests two commands more, until the bound refuses the next one.
    EXPECT_GE(calls.size(), 2u);
    // The n-th Echo lies under 2 * (n - 1) nested triggers, so eight calls mean 14 of them.
    EXPECT_LE(calls.size(), 8u);
    // Once the nesting has unwound a new trigger is accepted again, so the depth is given back.
    EXPECT_EQ(cm.run("Trigger Command Preset", std::vector<std::string>{"A"})->get(), "Preset Triggered");
}
