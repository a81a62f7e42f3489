/*
 * Drives the set-up of channel outputs from JSON configuration to closing, using plug-ins that
 * record what is done to them. Each test writes configuration files into the media directory,
 * initializes the outputs and compares the lines the plug-ins appended to a shared log, the
 * warnings raised and the channel ranges reported. Configured start channels count from 1, while
 * the log and most reported ranges count from 0. The outputs, warnings and settings are
 * process-wide, so the fixture empties the folders first and closes the outputs afterwards.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "PluginTestSupport.h"
#include "TestSupport.h"
#include "Warnings.h"
#include "channeloutput/ChannelOutputSetup.h"
#include "channeloutput/ZUNOOutput.h"
#include "common.h"
#include "jsonutils.h"
#include "settings.h"

namespace fs = std::filesystem;

namespace {

// Compares whole messages, so a changed word or number in a warning fails the test; a substring is
// not enough.
bool hasWarning(const std::string& text) {
    for (const auto& w : WarningHolder::GetWarnings()) {
        if (w == text)
            return true;
    }
    return false;
}

// Outputs of the test plug-in libraries (tests/support/plugins), configured from the media directory's files.
class ChannelOutputSetup : public ::testing::Test {
protected:
    // Configuration and log files of an earlier test would otherwise be read as this test's own.
    // The tmp folder is created again because the recording outputs write their log there, and the
    // buffer covers the full channel range so that pointers to high start channels stay inside it.
    void SetUp() override {
        fs::remove_all(getQLXMediaDir("/config"));
        fs::remove_all(getQLXMediaDir("/tmp"));
        fs::create_directories(getQLXMediaDir("/tmp"));
        InstallTestOutputPlugins();
        buffer.assign(QLXD_MAX_CHANNELS, 0);
    }
    // Also runs after tests that closed the outputs themselves, so closing has to work when
    // nothing is open.
    void TearDown() override { CloseChannelOutputs(); }

    std::string log() { return getQLXMediaDir("/tmp/outputs.log"); }
    // An enabled recording output entry.
    Json::Value output(const std::string& name, int start, int count, const std::string& type = "TestOutput") {
        Json::Value e;
        e["type"] = type;
        e["enabled"] = 1;
        // Counted from 1: a start of 21 shows up in the log as "init 20".
        e["startChannel"] = start;
        e["channelCount"] = count;
        e["name"] = name;
        // Outputs built here share one log file, which is what makes their order relative to each
        // other visible.
        e["record"] = log();
        return e;
    }
    void configure(const std::string& file, const std::vector<Json::Value>& entries) {
        Json::Value root;
        root["channelOutputs"] = Json::Value(Json::arrayValue);
        for (const auto& e : entries)
            root["channelOutputs"].append(e);
        WriteTestFile(getQLXMediaDir("/config/" + file), SaveJsonToString(root));
    }
    // Reading removes the log, so each call returns what happened since the previous one. A test
    // can therefore check one phase at a time, or call this just to drop the initialization lines.
    std::vector<std::string> events() {
        std::vector<std::string> lines = split(ReadWholeFile(log()), '\n');
        fs::remove(log());
        return lines;
    }
    // The second argument chooses numbering from 1; false keeps the ranges counted from 0.
    std::string ranges(bool precise) { return GetOutputRangesAsString(precise, false); }

    std::vector<char> buffer;
};

TEST_F(ChannelOutputSetup, OutputsAreCreatedFedAndClosedLastToFirst) {
    Json::Value disabled = output("Off", 1, 1);
    disabled["enabled"] = 0;
    Json::Value noEnabled = output("NoEnabled", 1, 1);
    noEnabled.removeMember("enabled");
    Json::Value failing = output("Bad", 11, 3);
    failing["failInit"] = 1;
    Json::Value panel = output("P", 21, 2, "LEDPanelMatrix");
    panel["subType"] = "TestPanel";
    configure("channeloutputs.json", {output("U", 101, 2)});
    configure("co-universes.json", {output("A", 1, 4)});
    configure("co-other.json",
              {output("A", 1, 4), disabled, noEnabled, failing, panel, output("N", 1, 1, "NoSuchType")});

    EXPECT_EQ(InitializeChannelOutputs(), 1);
    // The failing output is deleted straight after its init, without a close, and appears in none
    // of the later phases.
    EXPECT_EQ(events(),
              (std::vector<std::string>{"A init 0 4 TestOutput", "A init 0 4 TestOutput", "Bad init 10 3 TestOutput",
                                        "Bad delete", "P init 20 2 LEDPanelMatrix", "U init 100 2 TestOutput"}));
    EXPECT_TRUE(hasWarning("Could not initialize output type TestOutput. Check logs for details."));
    EXPECT_TRUE(hasWarning("Could not create output type NoSuchType. Check logs for details."));

    // The log prints channel data as hex: P covers indexes 20 and 21, so it logs 2000, and U
    // covers 100 and 101, so it logs 6400.
    for (int i = 0; i < 4; i++)
        buffer[i] = i + 1;
    buffer[20] = 0x20;
    buffer[100] = 0x64;
    StartingOutput();
    PrepareChannelData(buffer.data());
    SendChannelData(buffer.data());
    StoppingOutput();
    // Each phase runs through every output before the next phase begins, in the order of creation.
    EXPECT_EQ(events(), (std::vector<std::string>{"A starting", "A starting", "P starting", "U starting",             //
                                                  "A prep 01020304", "A prep 01020304", "P prep 2000", "U prep 6400", //
                                                  "A send 01020304", "A send 01020304", "P send 2000", "U send 6400", //
                                                  "A stopping", "A stopping", "P stopping", "U stopping"}));

    // The live outputs need 0-3, 20-21 and 100-101. The precise form bridges the small gaps into
    // one range, while the other form rounds each range out to blocks of eight: 20-21 becomes
    // 16-23 and 100-101 becomes 96-103. Block 8-15 is absent because the failed output at 10-12
    // contributes nothing.
    EXPECT_EQ(ranges(true), "0-101");
    EXPECT_EQ(ranges(false), "0-7,16-23,96-103");
    EXPECT_EQ(GetOutputRangesAsString(false, true), "1-8,17-24,97-104");

    CloseChannelOutputs();
    // Every output is closed before the first is deleted, and closing runs in reverse order of
    // creation.
    EXPECT_EQ(events(), (std::vector<std::string>{"U close", "P close", "A close", "A close", "U delete", "P delete",
                                                  "A delete", "A delete"}));
}

// Each row gives the ranges an output reports, then the precise and the widened result. Precise
// ranges join across a gap of 1000 channels (100 to 1099) but not across one of 1026 (100 to
// 1125). Widening rounds to multiples of eight, so 1126-1130 becomes 1120-1135. Parts outside
// 0-8388607 are cut off, and when nothing remains the result is the first eight channels.
TEST_F(ChannelOutputSetup, RequiredRangesAreMergedWidenedAndClippedToTheBuffer) {
    struct Case {
        const char* reported;
        const char* precise;
        const char* widened;
    } cases[] = {
        {"[[10,20],[12,15]]", "10-20", "8-23"},
        {"[[0,99],[1100,1109]]", "0-1109", "0-103,1096-1111"},
        {"[[0,7],[16,23]]", "0-23", "0-7,16-23"},
        {"[[0,99],[1126,1130]]", "0-99,1126-1130", "0-103,1120-1135"},
        {"[]", "0-7", "0-7"},
        {"[[-5,3],[8388600,8388700]]", "0-3,8388600-8388607", "0-7,8388600-8388607"},
        {"[[9000000,9000010],[-9,-1]]", "0-7", "0-7"},
    };
    for (const auto& c : cases) {
        Json::Value e = output("R", 1, 1);
        e["ranges"] = LoadJsonFromString(c.reported);
        configure("co-other.json", {e});
        InitializeChannelOutputs();
        EXPECT_EQ(ranges(true), c.precise) << c.reported;
        EXPECT_EQ(ranges(false), c.widened) << c.reported;
        CloseChannelOutputs();
    }
    // With no outputs configured the same fallback of eight channels applies, here numbered from
    // 1.
    fs::remove(getQLXMediaDir("/config/co-other.json"));
    InitializeChannelOutputs();
    EXPECT_EQ(GetOutputRangesAsString(true, true), "1-8");
}

// Old type names map to the type that now handles them. For a panel matrix the driver comes from
// subType and the prefix becomes "matrix-"; a name without a mapping passes through unchanged.
TEST_F(ChannelOutputSetup, OlderTypeNamesAndPanelDrivers) {
    struct Case {
        const char* entry;
        const char* prefix;
        const char* type;
    } cases[] = {
        {R"({"type":"VirtualMatrix"})", "", "FBMatrix"},
        {R"({"type":"DMX-Pro"})", "", "USBDMX"},
        {R"({"type":"DMX-Open"})", "", "USBDMX"},
        {R"({"type":"Pixelnet-Lynx"})", "", "USBPixelnet"},
        {R"({"type":"Pixelnet-Open"})", "", "USBPixelnet"},
        {R"({"type":"universes"})", "", "UDPOutput"},
        {R"({"type":"LEDPanelMatrix","subType":"ColorLight5a75"})", "matrix-", "ColorLight5a75"},
        {R"({"type":"GenericUDP"})", "", "GenericUDP"},
    };
    for (const auto& c : cases) {
        std::string prefix, type;
        ResolveOutputType(LoadJsonFromString(c.entry), prefix, type);
        EXPECT_EQ(prefix, c.prefix) << c.entry;
        EXPECT_EQ(type, c.type) << c.entry;
    }
    // Messages name the type that replaces the configured one.
    configure("co-other.json", {output("D", 1, 1, "DMX-Open")});
    // The test plug-ins offer no USBDMX, so creation fails and the warning shows the name that was
    // looked up.
    InitializeChannelOutputs();
    EXPECT_TRUE(hasWarning("Could not create output type USBDMX. Check logs for details."));
}

// Valid start channels are 1 to QLXD_MAX_CHANNELS inclusive. The highest one is accepted and
// reaches the output as index 8388607; zero, negative, missing, non-numeric and larger values are
// refused without failing the whole initialization.
TEST_F(ChannelOutputSetup, EntriesStartingOutsideTheBufferAreRefusedAndTheRestStart) {
    Json::Value missing = output("Missing", 1, 4);
    missing.removeMember("startChannel");
    Json::Value text = output("Text", 1, 4);
    text["startChannel"] = "first";
    configure("co-other.json", {output("Zero", 0, 4), missing, text, output("Past", QLXD_MAX_CHANNELS + 1, 1),
                                output("Negative", -5, 4), output("Last", QLXD_MAX_CHANNELS, 1), output("Ok", 1, 4)});
    EXPECT_EQ(InitializeChannelOutputs(), 1);
    EXPECT_EQ(events(), (std::vector<std::string>{"Last init 8388607 1 TestOutput", "Ok init 0 4 TestOutput"}));
    EXPECT_TRUE(hasWarning("Output type TestOutput has no valid start channel. Check its configuration."));
}

// Whatever an output does with its count, it is never handed channels past the buffer's end.
TEST_F(ChannelOutputSetup, CountsReachingPastTheBufferAreCutBeforeTheOutputSeesThem) {
    // Channel 8388599 is index 8388598, which leaves room for exactly 10 channels: a count of 100
    // is cut to 10, and a count of 10 passes unchanged. INT_MAX channels from index 1 checks that
    // adding start and count does not overflow.
    configure("co-other.json", {output("End", QLXD_MAX_CHANNELS - 9, 100), output("Huge", 2, INT_MAX),
                                output("Fits", QLXD_MAX_CHANNELS - 9, 10)});
    InitializeChannelOutputs();
    EXPECT_EQ(events(), (std::vector<std::string>{"End init 8388598 10 TestOutput", "Huge init 1 8388607 TestOutput",
                                                  "Fits init 8388598 10 TestOutput"}));
    EXPECT_TRUE(hasWarning("TestOutput: 100 channels configured, at most 10 are sent: channels 8388599-8388608"));
    EXPECT_TRUE(hasWarning("TestOutput: 2147483647 channels configured, at most 8388607 are sent: channels 2-8388608"));
}

// A count of -1 stands for unset and reaches the output as 0 channels, whereas -13 is refused
// before the output is initialized.
TEST_F(ChannelOutputSetup, NegativeChannelCountsOtherThanUnsetAreRefused) {
    configure("co-other.json", {output("Minus13", 1, -13), output("Unset", 1, -1), output("Ok", 5, 4)});
    InitializeChannelOutputs();
    EXPECT_EQ(events(), (std::vector<std::string>{"Unset init 0 0 TestOutput", "Ok init 4 4 TestOutput"}));
    EXPECT_TRUE(hasWarning("Output type TestOutput has an invalid channel count. Check its configuration."));
}

TEST_F(ChannelOutputSetup, UnparsableFileWarns) {
    WriteTestFile(getQLXMediaDir("/config/co-other.json"), "{ \"channelOutputs\": [");
    InitializeChannelOutputs();
    EXPECT_TRUE(
        hasWarning("Could not parse " + getQLXMediaDir("/config/co-other.json") + ". Some outputs may not work."));
}

TEST_F(ChannelOutputSetup, TestPatternsReachOutputsThatSupportThem) {
    Json::Value testing = output("T", 1, 4);
    // N lacks this key and so logs no test line, which shows that the overlay passes over it.
    testing["testing"] = 1;
    configure("co-other.json", {testing, output("N", 5, 4)});
    InitializeChannelOutputs();
    // Drops the init lines so that the last check sees only the overlay calls.
    events();
    EXPECT_EQ(GetOutputTypes(), (std::set<std::string>{"(anonymous namespace)::RecordingOutput"}));
    // An empty set of types addresses every output that supports test data; the second call names
    // a type that no output has and must reach none.
    OverlayOutputTestData({}, reinterpret_cast<unsigned char*>(buffer.data()), 3, 0.5f, 2);
    OverlayOutputTestData({"Other"}, reinterpret_cast<unsigned char*>(buffer.data()), 4, 0.5f, 1);
    EXPECT_EQ(events(), (std::vector<std::string>{"T test 3 2"}));
}

// A legacy output that counts what it is handed.
struct LegacyRecord {
    unsigned int sent = 0;
    int closed = 0;
    int starting = 0;
} legacy;

TEST_F(ChannelOutputSetup, LegacyOutputGetsOnlyTheChannelsInsideTheBuffer) {
    // The output table is a global, so it is copied here and put back after closing, while the
    // replaced hooks are still the ones called. The hooks are lambdas without captures and
    // therefore count into the global record above.
    LegacyChannelOutput saved = ZUNOOutput;
    ZUNOOutput.isPresent = [] { return 1; };
    ZUNOOutput.open = [](const char*, void** state) {
        *state = malloc(16);
        return 1;
    };
    ZUNOOutput.countChannels = [](void*) { return 100; };
    ZUNOOutput.send = [](void*, const char*, unsigned int count) { legacy.sent = count; };
    ZUNOOutput.close = [](void*) { legacy.closed++; };
    ZUNOOutput.startingOutput = [](void*) { legacy.starting++; };
    // This setting counts from 0. From index 8388600 only 8 channels remain before the end, so the
    // 100 that countChannels reports are cut to 8.
    SetSetting("ZUNOStartChannelOffset", 8388600);

    InitializeChannelOutputs();
    StartingOutput();
    StoppingOutput(); // the table has no stopping hook
    SendChannelData(buffer.data());
    CloseChannelOutputs();
    ZUNOOutput = saved;
    SetSetting("ZUNOStartChannelOffset", 0);

    EXPECT_EQ(legacy.sent, 8u);
    EXPECT_EQ(legacy.closed, 1);
    EXPECT_EQ(legacy.starting, 1);
    // The ranges still answer for the last initialization although its outputs are closed by now.
    EXPECT_EQ(ranges(true), "8388600-8388607");
}

} // namespace
