/*
 * Covers three outputs that turn channel values into something other than light data: MQTT
 * messages, command presets and a hex dump in the log. The outputs are called directly, with a
 * pointer to their own first channel, and judged by the text, commands or log lines they produce.
 * The tests share process-wide state such as the MQTT client pointer, the warnings, the command
 * registry and the log level, so each one puts back what it changed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "MosquittoClient.h"
#include "RecordingCommand.h"
#include "TestSupport.h"
#include "Warnings.h"
#include "channeloutput/ControlChannelOutput.h"
#include "channeloutput/DebugOutput.h"
#include "channeloutput/MQTTOutput.h"
#include "commands/CommandManager.h"
#include "common.h"
#include "jsonutils.h"
#include "log.h"
#include "settings.h"

namespace {

// The template reads four bytes (red, green, blue, white) through a bare pointer, so shorter lists
// are padded with zeros.
std::string fill(const std::string& payload, std::vector<unsigned char> v) {
    v.resize(4, 0);
    return MQTTOutput::FillTemplate(payload, v.data());
}

// Writes each reported range as "first-last", both ends inclusive and counted from 0.
std::vector<std::string> ranges(ChannelOutput& out) {
    std::vector<std::string> seen;
    out.GetRequiredChannelRanges([&](int a, int b) { seen.push_back(std::to_string(a) + "-" + std::to_string(b)); });
    return seen;
}

// The log goes to a file of the test's own while it lives.
class LogToFile {
public:
    LogToFile() : path(dir.path() + "/log") { SetLogFile(path.c_str(), false); }
    ~LogToFile() { SetLogFile("", true); }
    std::string Text() const { return ReadWholeFile(path); }

private:
    // Must come before path, whose initializer asks it for the directory. The destructor's body
    // redirects the log before either member is destroyed.
    TempDir dir;
    std::string path;
};

} // namespace

// Scaled values are percentages: 128 of 255 gives 50 and 51 gives 20. %SW% is ON once any channel
// is at 255, and three channels at 254 still give OFF. %I% is the average of red, green and blue
// with the fraction dropped, so two full channels of three give 66. %H% is the hue in degrees, and
// black yields 0 for hue as well.
TEST(MQTTOutputTemplate, PlaceholdersAsShown) {
    struct Case {
        std::string payload;
        std::vector<unsigned char> values; // red, green, blue, white
        std::string expected;
    };
    const Case cases[] = {
        {"%R%,%G%,%B%", {255, 128, 0}, "255,128,0"},
        {"%RS%|%GS%|%BS%|%WS%", {255, 128, 0, 51}, "100|50|0|20"},
        {"%SW%", {255, 0, 0}, "ON"},
        {"%SW%", {0, 0, 0, 255}, "ON"},
        {"%SW%", {254, 254, 254}, "OFF"},
        {"%H%/%SV%/%V%/%I%/%S%", {255, 0, 0}, "0/100/100/33/100"},
        {"%H%/%SV%/%V%/%I%/%S%", {0, 0, 255}, "240/100/100/33/100"},
        {"%H%/%SV%/%V%/%I%/%S%", {255, 0, 255}, "300/100/100/66/100"},
        {"%H%/%SV%/%V%/%I%/%SI%", {0, 0, 0}, "0/0/0/0/0"},
        {"%H%", {0, 255, 0}, "120"},
        {"%W%:%R%", {0, 0, 0, 200}, "200:0"},
        {"{\"r\":%R%,\"r2\":%R%}", {7}, "{\"r\":7,\"r2\":7}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fill(c.payload, c.values), c.expected) << c.payload;
}

TEST(MQTTOutput, WithoutAClientItWarnsAndDoesNotStart) {
    // The case depends on no client being set, so the test stops here if another one left its
    // client behind.
    ASSERT_EQ(mqtt, nullptr);
    MQTTOutput out(0, 3);
    Json::Value config;
    config["topic"] = "lamp";
    EXPECT_EQ(out.Init(config), 0);
    auto warnings = WarningHolder::GetWarnings();
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "MQTT Not Configured, cannot start MQTT Output"),
              warnings.end());
    // Warnings outlive the test, so this one is taken out again.
    WarningHolder::RemoveWarning("MQTT Not Configured, cannot start MQTT Output");
}

// The channel type decides the size, not the count of 50 passed to the constructor: RGBW takes
// four channels, Single one, and an empty type three, the same as "rgb".
TEST(MQTTOutput, RequiredChannelsFollowTheChannelType) {
    // A client that never connects is enough for the set-up; nothing is published.
    MosquittoClient client("127.0.0.1", 1, "");
    mqtt = &client;
    struct Case {
        const char* type;
        const char* expected;
    };
    for (const Case& c : {Case{"RGBW", "10-13"}, Case{"Single", "10-10"}, Case{"rgb", "10-12"}, Case{"", "10-12"}}) {
        MQTTOutput out(10, 50);
        Json::Value config;
        config["topic"] = "lamp";
        config["channelType"] = c.type;
        ASSERT_EQ(out.Init(config), 1);
        EXPECT_EQ(ranges(out), std::vector<std::string>{c.expected}) << c.type;
        out.Close();
    }
    // The client is a local object, so the global pointer must not outlive it.
    mqtt = nullptr;
}

class ControlChannel : public ::testing::Test {
protected:
    // The presets file has to be written before LoadPresets reads it. Its three presets run the
    // same recording command with different arguments, which tells them apart in the recorded
    // calls.
    void SetUp() override {
        std::filesystem::create_directories(getQLXMediaDir("/config"));
        WriteWholeFile(getQLXMediaDir("/config/commandPresets.json"), R"({"commands": [
            {"name": "A", "command": "Record", "args": ["a"]},
            {"name": "B", "command": "Record", "args": ["b"]},
            {"name": "Z", "command": "Record", "args": ["z"]}
        ]})");
        CommandManager::INSTANCE.addCommand(record = new RecordingCommand("Record", calls));
        CommandManager::INSTANCE.LoadPresets();
    }
    void TearDown() override {
        // Unregistered before it is deleted, so that the manager holds no pointer to a destroyed
        // command.
        CommandManager::INSTANCE.removeCommand(record);
        delete record;
    }

    // Runs the channel through the values, one frame each, and answers what ran.
    Calls play(const char* valuesJson, std::vector<unsigned char> frames) {
        // A new output for each run forgets the previous value, so the runs in a test do not
        // influence each other.
        ControlChannelOutput out(5, 1);
        Json::Value config;
        config["values"] = LoadJsonFromString(valuesJson);
        EXPECT_EQ(out.Init(config), 1);
        EXPECT_EQ(ranges(out), std::vector<std::string>{"5-5"});
        calls.clear();
        // The output reads its value at the pointer itself, although it is configured for channel
        // 5.
        for (unsigned char v : frames)
            out.SendData(&v);
        return calls;
    }

    Calls calls;
    RecordingCommand* record = nullptr;
};

// The remembered value starts at 0, so leading zeros do not run Z, while 3 followed by 0 does.
// Holding 10 runs its presets once, and leaving for the unlisted 11 and returning runs them again.
// Both presets listed for 10 run, in list order. A configured 266 matches 10, its low byte, and
// empty or unknown preset names run nothing.
TEST_F(ControlChannel, PresetsRunOnlyWhenTheValueChangesToAListedOne) {
    const char* tenIsAThenB = R"([{"value": 10, "preset": "A"}, {"value": 10, "preset": "B"}, {"value": 0,
                                   "preset": "Z"}])";
    EXPECT_EQ(play(tenIsAThenB, {0, 10, 10, 10}), (Calls{"Record(a)", "Record(b)"}));
    EXPECT_EQ(play(tenIsAThenB, {0, 0, 0}), Calls{});
    EXPECT_EQ(play(tenIsAThenB, {10, 11, 10}), (Calls{"Record(a)", "Record(b)", "Record(a)", "Record(b)"}));
    EXPECT_EQ(play(tenIsAThenB, {3, 0}), Calls{"Record(z)"});
    EXPECT_EQ(play(R"([{"value": 266, "preset": "A"}])", {10}), Calls{"Record(a)"});
    EXPECT_EQ(play(R"([{"value": 10, "preset": ""}, {"value": 10, "preset": "Nope"}])", {10}), Calls{});
    EXPECT_EQ(play("null", {10, 0, 10}), Calls{});
}

// Twenty bytes fill one row of 16 and a second row of 4, which starts at hex offset 10. Missing
// bytes are padded with three spaces each, so the text column stays aligned. The '%' appears as 25
// in the hex part but as a dot in the text part.
TEST(DebugOutput, DumpsTheBlockAtInfoAndNothingAtWarn) {
    std::vector<unsigned char> block(20);
    for (size_t i = 0; i < block.size(); i++)
        block[i] = (unsigned char)(0x41 + i);
    block[1] = '%';
    DebugOutput out(100, 50);
    EXPECT_EQ(ranges(out), std::vector<std::string>{"100-149"});
    DebugOutput twenty(0, 20);
    {
        LogToFile log;
        QLXLogger::INSTANCE.SetLevel("ChannelOut", LOG_INFO);
        EXPECT_EQ(twenty.SendData(block.data()), 20);
        std::string text = log.Text();
        EXPECT_NE(text.find("DebugOutput::RawSendData: (20 bytes)"), std::string::npos) << text;
        EXPECT_NE(text.find("000000: 41 25 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50    A.CDEFGHIJKLMNOP"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("000010: 51 52 53 54" + std::string(12 * 3, ' ') + "    QRST"), std::string::npos) << text;
    }
    {
        LogToFile log;
        QLXLogger::INSTANCE.SetLevel("ChannelOut", LOG_WARN);
        twenty.SendData(block.data());
        EXPECT_EQ(log.Text(), "");
    }
    // The level belongs to the shared logger, so it goes back to info for later tests.
    QLXLogger::INSTANCE.SetLevel("ChannelOut", LOG_INFO);
}
