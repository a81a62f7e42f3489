/*
 * Checks how PixelString turns a port's JSON configuration into the bytes it sends. Init()
 * validates the strings and fills their brightness tables and the output map; prepareOutput() then
 * reads a shared channel buffer through them, and stream() copies the result for comparison. With
 * brightness 100 and gamma 1 the low channels pass through unchanged, so an expected list can be
 * read as channel numbers. The later tests cover the markers and GPIO commands around smart
 * receiver groups, and the overlay models that AutoCreateOverlayModels() registers with the
 * process-wide manager.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "Sequence.h"
#include "TestSupport.h"
#include "Warnings.h"
#include "channeloutput/PixelString.h"
#include "jsonutils.h"
#include "overlays/PixelOverlayManager.h"
#include "overlays/PixelOverlayModel.h"

namespace {

bool hasWarning(const std::string& text) {
    auto warnings = WarningHolder::GetWarnings();
    return std::find(warnings.begin(), warnings.end(), text) != warnings.end();
}

// The daemon's channel buffer with its spare bytes; channel i holds i mod 251 so every byte's source shows.
class ChannelBuffer {
public:
    ChannelBuffer() : data(QLXD_MAX_CHANNELS + QLXD_SPARE_CHANNELS, 0) {
        // Value and channel number agree only up to 250; channel 251 holds 0 again. From 4096 up
        // the buffer stays 0 apart from the always-on channel, so tests that expect data use low
        // start channels.
        for (int i = 0; i < 4096; i++)
            data[i] = i % 251;
        data[QLXD_ALWAYS_ON_CHANNEL] = 255;
    }
    std::vector<uint8_t> data;
};

// Built on first use and handed out const, so the tests share one buffer of over eight million
// bytes and cannot change each other's input.
const ChannelBuffer& channels() {
    static ChannelBuffer buffer;
    return buffer;
}

// Needs a string whose Init() succeeded. The bytes are widened to int so that they compare with
// plain number lists and print as numbers when a test fails.
std::vector<int> stream(PixelString& ps) {
    const uint8_t* out = ps.prepareOutput(channels().data.data());
    return std::vector<int>(out, out + ps.channelCount);
}

// Takes the array of virtual strings alone and wraps it in a port configuration. Receiver support
// is on, but the differentialType key is written only when it is not 0.
std::vector<int> streamOf(const std::string& strings, int differentialType = 0) {
    PixelString ps(true);
    Json::Value config;
    config["virtualStrings"] = LoadJsonFromString(strings);
    if (differentialType)
        config["differentialType"] = differentialType;
    EXPECT_TRUE(ps.Init(config));
    return stream(ps);
}

// Joins the parts in order, so an expected stream reads as markers and data side by side:
// seq({run(3, 0), {10, 11, 12}}) is 0, 0, 0, 10, 11, 12.
std::vector<int> seq(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::vector<int> run(int n, int value) {
    return std::vector<int>(n, value);
}

TEST(PixelStringConfig, ValidationAcceptsLimitsAndRejectsPastThem) {
    struct Case {
        const char* string;
        const char* failure; // null: accepted
    };
    // Several cases sit in pairs on either side of a limit. Null nodes count towards the length:
    // 600 pixels and 1000 nulls make 1600 and pass, 601 make 1601 and fail. A negative start
    // channel is accepted for a string without pixels.
    const Case cases[] = {
        {R"({"pixelCount":0,"startChannel":-5})", nullptr},
        {R"({"pixelCount":1,"startChannel":8388608})", nullptr},
        {R"({"pixelCount":1,"startChannel":8388609})", "vs.startChannel > QLXD_MAX_CHANNELS"},
        {R"({"pixelCount":-1})", "vs.pixelCount < 0"},
        {R"({"pixelCount":1601})", "vs.pixelCount > MAX_PIXEL_STRING_LENGTH"},
        {R"({"pixelCount":600,"nullNodes":1000})", nullptr},
        {R"({"pixelCount":601,"nullNodes":1000})",
         "(vs.startNulls + vs.pixelCount + vs.endNulls) > MAX_PIXEL_STRING_LENGTH"},
        {R"({"pixelCount":5,"endNulls":-1})", "vs.endNulls < 0"},
        {R"({"pixelCount":5,"reverse":2})", "vs.reverse > 1"},
        {R"({"pixelCount":5,"groupCount":6})", "vs.groupCount > vs.pixelCount"},
        {R"({"pixelCount":5,"zigZag":-1})", "vs.zigZag < 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.string);
        PixelString ps;
        Json::Value config;
        config["virtualStrings"].append(LoadJsonFromString(c.string));
        EXPECT_EQ(ps.Init(config), c.failure == nullptr);
        // The warning quotes the condition that failed, so a case refused for some other reason
        // does not pass.
        if (c.failure) {
            EXPECT_TRUE(hasWarning(std::string("Invalid PixelString Config: ") + c.failure));
        }
    }
}

TEST(PixelStringConfig, PortWithoutChannelsKeepsOneEmptyStringAndAFullBuffer) {
    PixelString ps;
    ASSERT_TRUE(
        ps.Init(LoadJsonFromString(R"({"portNumber":2,"virtualStrings":[{"pixelCount":0},{"pixelCount":0}]})")));
    EXPECT_EQ(ps.portNumber, 2);
    EXPECT_EQ(ps.channelCount, 0);
    // The two empty strings leave one entry, so code that looks at virtualStrings[0] still finds
    // something there.
    EXPECT_EQ(ps.virtualStrings.size(), 1u);
    EXPECT_EQ(ps.outputBuffer.size(), 2400u);
    EXPECT_TRUE(ps.gpioCommands.empty());
}

// Each string is within its limits; together they would need more memory than an output may have.
TEST(PixelStringConfig, PortsPastTheBufferBudgetAreRefused) {
    Json::Value config;
    config["portNumber"] = 4;
    Json::Value string = LoadJsonFromString(R"({"pixelCount":1600,"startChannel":1,"colorOrder":"RGBW"})");
    // Each string has 1600 × 4 = 6400 channels, so 3300 of them come to 21,120,000. Only the sum
    // is refused; a single such string is at the length limit, not past it.
    for (int i = 0; i < 3300; i++)
        config["virtualStrings"].append(string);
    PixelString ps;
    EXPECT_FALSE(ps.Init(config));
    auto warnings = WarningHolder::GetWarnings();
    // Only the start of the message is compared. Port number 4 is reported as port 5, because
    // messages count ports from one.
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
        return w.rfind("Pixel string port 5 would need 257 MB of buffers, more than the 256 MB", 0) == 0;
    }));
}

TEST(PixelStringConfig, BrightnessAndGammaAreClamped) {
    struct Case {
        Json::Value brightness, gamma;
        int wantBrightness;
        float wantGamma;
    };
    // Brightness outside the range on either side becomes 100, not the nearest limit, while a
    // missing key gives 0. Gamma is held between 0.01 and 50; text counts up to the end of its
    // leading number, so " 2.2xyz" is 2.2 and "abc" ends at the lower limit like 0.
    const Case cases[] = {
        {150, "1", 100, 1.0f},         {-5, "1", 100, 1.0f},      {50, 0, 50, 0.01f},
        {50, 80, 50, 50.0f},           {50, " 2.2xyz", 50, 2.2f}, {50, "abc", 50, 0.01f},
        {Json::Value(), 2.5, 0, 2.5f},
    };
    for (const Case& c : cases) {
        Json::Value string = LoadJsonFromString(R"({"pixelCount":1})");
        // A null stands for a missing key, so it must not be written into the configuration.
        if (!c.brightness.isNull())
            string["brightness"] = c.brightness;
        string["gamma"] = c.gamma;
        PixelString ps;
        Json::Value config;
        config["virtualStrings"].append(string);
        ASSERT_TRUE(ps.Init(config));
        EXPECT_EQ(ps.virtualStrings[0].brightness, c.wantBrightness);
        EXPECT_FLOAT_EQ(ps.virtualStrings[0].gamma, c.wantGamma);
    }
}

// The tables must match single-precision arithmetic done independently.
TEST(PixelStringConfig, BrightnessTablesMatchAnIndependentReference) {
    // Python calculates in double precision, so f() rounds each step to single precision.
    // Borderline entries depend on it: at brightness 50 and gamma 1 the scale rounds to exactly
    // 127.5 and entry 255 becomes 128, while the unrounded product lies just below 127.5 and would
    // give 127.
    const char* script = R"(
import struct, math
f = lambda x: struct.unpack('f', struct.pack('f', x))[0]
for b, g in [(100, 1.0), (50, 1.0), (37, 2.2), (100, 0.45), (1, 3.0), (99, 50.0)]:
    scale = f(b * f(2.55))
    g = f(g)
    row = []
    for i in range(256):
        v = f(math.pow(f(i / 255.0), g) * scale)
        row.append(255 if v > 255 else 0 if v < 0 else int(math.floor(v + 0.5)))
    print(' '.join(map(str, row)))
)";
    TempDir dir;
    WriteWholeFile(dir.file("ref.py"), script);
    std::istringstream ref(RunCapture("python3 " + dir.file("ref.py")));
    // Must list the same settings in the same order as the script, since its output is read as one
    // run of numbers, 256 for each setting.
    const std::pair<int, const char*> settings[] = {{100, "1.0"},  {50, "1.0"}, {37, "2.2"},
                                                    {100, "0.45"}, {1, "3.0"},  {99, "50"}};
    for (auto [brightness, gamma] : settings) {
        SCOPED_TRACE(std::to_string(brightness) + " " + gamma);
        Json::Value string = LoadJsonFromString(R"({"pixelCount":1})");
        string["brightness"] = brightness;
        string["gamma"] = gamma;
        PixelString ps;
        Json::Value config;
        config["virtualStrings"].append(string);
        ASSERT_TRUE(ps.Init(config));
        for (int i = 0; i < 256; i++) {
            // If the script printed too little, want stays at -1, which lies outside the
            // reference's range of 0 to 255, so the comparison fails.
            int want = -1;
            ref >> want;
            ASSERT_EQ(ps.virtualStrings[0].brightnessMap[i], want) << "entry " << i;
        }
    }
}

TEST(PixelStringMap, ColourOrdersWhiteAndSingleChannel) {
    struct Case {
        const char* order;
        std::vector<int> want; // channels from 100 on
    };
    // The order names the colour sent at each position; red, green and blue sit in that order in
    // the channels. White comes from a pixel's fourth channel when W is last (103 in GRBW) but
    // from its first when W leads (100 in WGRB, with red moved to 101). A single letter means one
    // channel per pixel.
    const Case cases[] = {
        {"RGB", {100, 101, 102, 103, 104, 105}},
        {"GRB", {101, 100, 102, 104, 103, 105}},
        {"BGR", {102, 101, 100, 105, 104, 103}},
        {"GRBW", {101, 100, 102, 103, 105, 104, 106, 107}},
        {"WGRB", {100, 102, 101, 103, 104, 106, 105, 107}},
        {"R", {100, 101}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        std::string config = std::string(R"([{"pixelCount":2,"startChannel":100,"brightness":100,"gamma":1,)") +
                             R"("colorOrder":")" + c.order + R"("}])";
        EXPECT_EQ(streamOf(config), c.want);
    }
}

TEST(PixelStringMap, GroupingFoldingReversingAndNulls) {
    // Expands node numbers into channel values, c to a node: node 2 with c = 3 and start 0 gives
    // 6, 7, 8.
    auto pixels = [](std::initializer_list<int> nodes, int c, int start) {
        std::vector<int> out;
        for (int n : nodes)
            for (int k = 0; k < c; k++)
                out.push_back(start + n * c + k);
        return out;
    };
    const std::string full = R"("brightness":100,"gamma":1)";
    // Three pixels share each node, so nine pixels read only nine channels. A group of one, below,
    // changes nothing.
    EXPECT_EQ(streamOf(R"([{"pixelCount":9,"groupCount":3,)" + full + "}]"), pixels({0, 0, 0, 1, 1, 1, 2, 2, 2}, 3, 0));
    EXPECT_EQ(streamOf(R"([{"pixelCount":3,"groupCount":1,)" + full + "}]"), pixels({0, 1, 2}, 3, 0));
    // Every second run of four is reversed, hence 7, 6, 5, 4. The fourth run would be reversed
    // too, but it has only two pixels and keeps its order: 12, 13.
    EXPECT_EQ(streamOf(R"([{"pixelCount":14,"zigZag":4,)" + full + "}]"),
              pixels({0, 1, 2, 3, 7, 6, 5, 4, 8, 9, 10, 11, 12, 13}, 3, 0));
    EXPECT_EQ(streamOf(R"([{"pixelCount":4,"zigZag":4,)" + full + "}]"), pixels({0, 1, 2, 3}, 3, 0));
    EXPECT_EQ(streamOf(R"([{"pixelCount":4,"reverse":1,"colorOrder":"W","startChannel":10,)" + full + "}]"),
              (std::vector<int>{13, 12, 11, 10}));
    // Nulls are counted in pixels: one in front gives 3 zero bytes and two behind give 6, and they
    // use up no channels.
    EXPECT_EQ(streamOf(R"([{"pixelCount":1,"nullNodes":1,"endNulls":2,"startChannel":10,)" + full + "}]"),
              seq({run(3, 0), {10, 11, 12}, run(6, 0)}));
}

// Channels past the end of the channel space read the constant 0, never the constant 255 behind it.
TEST(PixelStringMap, StringRunningPastTheChannelSpaceReadsZero) {
    const std::string full = R"("brightness":100,"gamma":1)";
    PixelString ps;
    ASSERT_TRUE(
        ps.Init(LoadJsonFromString(R"({"virtualStrings":[{"pixelCount":4,"startChannel":8388605,)" + full + "}]}")));
    // The twelve channels start at 8388605 and the last valid one is 8388607, so three are real
    // and nine must point at the constant 0. The map is checked because the real ones hold 0 here
    // as well and the stream alone could not tell them apart.
    EXPECT_EQ(std::count(ps.outputMap.begin(), ps.outputMap.end(), QLXD_MAX_CHANNELS), 9);
    EXPECT_EQ(stream(ps), run(12, 0));
    EXPECT_TRUE(hasWarning("PixelString: a string on port 1 runs past the last channel; those pixels stay dark"));
}

// Builds the expected commands from pairs of byte offset and pin value; the first field is 0 in
// all of them.
std::vector<GPIOCommand> windows(const std::vector<std::pair<int, int>>& list) {
    std::vector<GPIOCommand> out;
    for (auto [offset, value] : list)
        out.push_back({0, offset, value});
    return out;
}

TEST(PixelStringReceivers, TwoGroupsOfTheFirstSchemeWithHeldLowWindows) {
    const std::string full = R"("brightness":100,"gamma":1)";
    PixelString ps(true);
    Json::Value config =
        LoadJsonFromString(R"({"differentialType":2,"virtualStrings":[{"pixelCount":2,"startChannel":10,)" + full +
                           R"(}],"virtualStringsB":[{"pixelCount":1,"startChannel":30,)" + full + "}]}");
    ASSERT_TRUE(ps.Init(config));
    EXPECT_EQ(ps.smartReceiverType, 1);
    // The first marker is 18 bytes of 255 and 18 of 0. The second puts 18 more zeros in front and
    // doubles the 255 bytes to 36, which makes 72. The whole stream is 36 + 6 + 72 + 3 = 117
    // bytes.
    EXPECT_EQ(
        stream(ps),
        seq({run(18, 255), run(18, 0), {10, 11, 12, 13, 14, 15}, run(18, 0), run(36, 255), run(18, 0), {30, 31, 32}}));
    // 36 marker bytes + 6 + 72 marker bytes + 3.
    EXPECT_EQ(ps.gpioCommands, windows({{18, 0}, {36, 1}, {42, 0}, {60, 1}, {96, 0}, {114, 1}, {117, 0}}));

    // With no second group its marker disappears too, although differentialType is still 2: 36 + 6
    // bytes remain.
    config.removeMember("virtualStringsB");
    PixelString withoutB(true);
    ASSERT_TRUE(withoutB.Init(config));
    EXPECT_EQ(stream(withoutB), seq({run(18, 255), run(18, 0), {10, 11, 12, 13, 14, 15}}));
}

TEST(PixelStringReceivers, SecondSchemeWithAnEmptyFirstGroupStartsWithANullPixel) {
    const std::string full = R"("brightness":100,"gamma":1)";
    PixelString ps(true);
    ASSERT_TRUE(ps.Init(LoadJsonFromString(
        R"({"differentialType":5,"virtualStringsB":[{"pixelCount":1,"startChannel":30,)" + full + "}]}")));
    // The first group has no string, so one null pixel of 3 bytes takes its place. The 10 zero
    // bytes of the marker follow, then the data at offset 13, which matches the window from 3 to
    // 13 below.
    EXPECT_EQ(stream(ps), seq({run(3, 0), run(10, 0), {30, 31, 32}}));
    EXPECT_EQ(ps.gpioCommands, windows({{3, 0}, {13, 1}, {16, 0}}));

    // Without receiver support the key is ignored.
    PixelString plain(false);
    // One RGB pixel gives exactly 3 channels, so neither a marker nor a null pixel was added.
    ASSERT_TRUE(plain.Init(LoadJsonFromString(R"({"differentialType":5,"virtualStrings":[{"pixelCount":1}]})")));
    EXPECT_EQ(plain.channelCount, 3);
    EXPECT_FALSE(plain.supportsSmartReceivers);
}

TEST(PixelStringReceivers, MoreThanSixGroupsAreLimitedToSix) {
    Json::Value config = LoadJsonFromString(R"({"portNumber":4,"differentialType":20})");
    // Puts one string under every label, so that groups past the sixth are configured and have to
    // be left out.
    for (const char* key : SMART_RECEIVER_LABELS)
        config[key].append(LoadJsonFromString(R"({"pixelCount":1,"brightness":100})"));
    PixelString ps(true);
    ASSERT_TRUE(ps.Init(config));
    EXPECT_EQ(ps.smartReceiverType, 3);
    EXPECT_EQ(ps.virtualStrings.size(), 11u); // six strings and five zero-byte markers
    // Six pixels of 3 bytes make 18, which shows that the markers between the groups add no bytes
    // in this scheme.
    EXPECT_EQ(ps.channelCount, 18);
    EXPECT_TRUE(hasWarning("PixelString: differentialType 20 on port 5 is limited to six receiver groups"));
}

class OverlayNames : public ::testing::Test {
protected:
    void TearDown() override {
        // The manager outlives the test, so models left behind would show up in the name list of a
        // later one.
        for (const std::string& name : PixelOverlayManager::INSTANCE.getModelNames())
            PixelOverlayManager::INSTANCE.removeModel(name);
    }
    // Owns the strings behind the raw pointers that portsOf() returns, and keeps them until the
    // fixture is destroyed.
    std::vector<std::unique_ptr<PixelString>> ports;
    std::vector<PixelString*> portsOf(const std::vector<std::string>& configs) {
        std::vector<PixelString*> raw;
        for (const std::string& c : configs) {
            ports.push_back(std::make_unique<PixelString>());
            EXPECT_TRUE(ports.back()->Init(LoadJsonFromString(R"({"virtualStrings":)" + c + "}")));
            raw.push_back(ports.back().get());
        }
        return raw;
    }
};

TEST_F(OverlayNames, GeneratedNamesDescriptionsAndStringPositions) {
    // The configurations give no port number, so the 3 and 4 in the generated names follow the
    // position in this list. A port's only string becomes String-3, while two on one port get a
    // suffix each. Descriptions that differ only after "-str-" share one model.
    PixelString::AutoCreateOverlayModels(portsOf({
        R"([{"pixelCount":10,"description":"Arch-str-2","startChannel":300},
            {"pixelCount":10,"description":"Arch-str-1","startChannel":270},
            {"pixelCount":5,"description":"Far-str-2000000000","startChannel":600}])",
        R"([{"pixelCount":4,"description":"Big Tree","startChannel":900}])",
        R"([{"pixelCount":10,"startChannel":30}])",
        R"([{"pixelCount":10,"startChannel":60},{"pixelCount":10,"startChannel":90}])",
    }));
    auto& manager = PixelOverlayManager::INSTANCE;
    std::vector<std::string> names = manager.getModelNames();
    // Sorted because the comparison should not depend on the order in which the manager lists its
    // models.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Arch", "Big Tree", "Far", "String-3", "String-4A-1", "String-4A-2"}));
    ASSERT_NE(manager.getModel("Arch"), nullptr);
    // The string listed first starts at 300, but the model takes the lowest start of its strings.
    // Two strings of 10 RGB pixels give 60 channels in two rows.
    EXPECT_EQ(manager.getModel("Arch")->getStartChannel(), 270);
    EXPECT_EQ(manager.getModel("Arch")->getChannelCount(), 60);
    EXPECT_EQ(manager.getModel("Arch")->getHeight(), 2);
    // The number after "-str-" does not set the size: string 2000000000 still gives a model of
    // just its own 5 × 3 = 15 channels.
    EXPECT_EQ(manager.getModel("Far")->getChannelCount(), 15);
    EXPECT_EQ(manager.getModel("String-4A-2")->getStartChannel(), 90);
}

} // namespace
