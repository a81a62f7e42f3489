/*
 * Drives a ModelPixelStringsOutput against a real overlay model and checks that its strings end up
 * in their own rows of pixels. The fixture registers the model and fills a channel buffer; init()
 * builds the output from JSON, frame() pushes the buffer through the output and reads the model
 * back, and row() works out the expected bytes from the output's own PixelString. Model and output
 * meet through PixelOverlayManager::INSTANCE, so the model must exist before init(). The remaining
 * tests cover strings that do not fit, refused configurations and a model deleted while the output
 * is in use.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "Sequence.h"
#include "TestSupport.h"
#include "Warnings.h"
#include "channeloutput/ModelPixelStringsOutput.h"
#include "jsonutils.h"
#include "overlays/PixelOverlayManager.h"
#include "overlays/PixelOverlayModel.h"

namespace {

// Sends one frame through the output's own thread and waits until the model has taken it.
void sendFrame(ModelPixelStringsOutput& output, PixelOverlayModel& model, std::vector<uint8_t>& channels) {
    // Cleared first, since a flag still set from an earlier frame would end the wait below before
    // this frame was drawn.
    model.setBufferIsDirty(false);
    output.PrepData(channels.data());
    output.SendData(channels.data());
    // The drawing happens on another thread, so this polls for about one second at most (500
    // sleeps of 2 ms); the check after the loop turns a timeout into a test failure instead of a
    // hang.
    for (int i = 0; i < 500 && !model.needRefresh(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(model.needRefresh());
}

bool hasWarning(const std::string& text) {
    auto warnings = WarningHolder::GetWarnings();
    return std::find(warnings.begin(), warnings.end(), text) != warnings.end();
}

// A model of 100 × 4 pixels over channels 10001-11200, one row per string; shared-memory names are machine-wide.
class ModelPixelStrings : public ::testing::Test {
protected:
    static constexpr int WIDTH = 100, HEIGHT = 4;

    void SetUp() override {
        // The process id keeps two test runs on one machine from using the same model name.
        name = "Strings-" + std::to_string(getpid());
        Json::Value model;
        model["Name"] = name;
        model["Type"] = "Channel";
        model["StartChannel"] = 10001;
        model["ChannelCount"] = WIDTH * HEIGHT * 3;
        model["StringCount"] = HEIGHT;
        model["StrandsPerString"] = 1;
        model["Orientation"] = "horizontal";
        model["StartCorner"] = "TL";
        ASSERT_TRUE(PixelOverlayManager::INSTANCE.addModel(model));
        channels.assign(QLXD_MAX_CHANNELS + QLXD_SPARE_CHANNELS, 0);
        // The pattern stops below the model's own channel range. Stepping by 37 makes neighbours
        // differ, so a swapped colour shows: channels 0, 1 and 2 hold 11, 48 and 85.
        for (int i = 0; i < 10000; i++)
            channels[i] = (i * 37 + 11) % 256;
        channels[QLXD_ALWAYS_ON_CHANNEL] = 255;
    }
    void TearDown() override {
        // This also runs when SetUp() or a test stopped early, so there may be no output. The
        // output goes before the model it draws into.
        if (output)
            output->Close();
        output.reset();
        PixelOverlayManager::INSTANCE.removeModel(name);
    }
    // Passes on the result of Init(): 1 for success, 0 for refusal. An empty modelName selects the
    // fixture's model. The new output replaces and destroys any earlier one.
    int init(const std::string& outputs, const std::string& modelName = "") {
        Json::Value config;
        config["type"] = "ModelPixelStrings";
        config["modelName"] = modelName.empty() ? name : modelName;
        config["outputs"] = LoadJsonFromString(outputs);
        output = std::make_unique<ModelPixelStringsOutput>(0, 0);
        return output->Init(config);
    }
    // One frame through the output's own thread into the model; the model's pixels, row after row.
    std::vector<uint8_t> frame() {
        PixelOverlayModel* model = PixelOverlayManager::INSTANCE.getModel(name);
        sendFrame(*output, *model, channels);
        std::vector<uint8_t> pixels;
        for (int y = 0; y < HEIGHT; y++) {
            for (int x = 0; x < WIDTH; x++) {
                int r, g, b;
                model->getPixelValue(x, y, r, g, b);
                pixels.insert(pixels.end(), {(uint8_t)r, (uint8_t)g, (uint8_t)b});
            }
        }
        return pixels;
    }
    // What string i puts on the wire, as its row of the model should hold it.
    std::vector<uint8_t> row(int i) {
        // The bytes are copied because the caller does not own the returned buffer, then padded
        // with zeros to the 300 bytes of a row: 50 RGB pixels give 150 bytes of data and 150
        // zeros.
        PixelString& ps = *output->getStrings()[i];
        const uint8_t* bytes = ps.prepareOutput(channels.data());
        std::vector<uint8_t> r(bytes, bytes + ps.channelCount);
        r.resize(WIDTH * 3, 0);
        return r;
    }
    std::vector<uint8_t> rowOf(const std::vector<uint8_t>& pixels, int y) {
        return std::vector<uint8_t>(pixels.begin() + y * WIDTH * 3, pixels.begin() + (y + 1) * WIDTH * 3);
    }

    std::string name;
    std::vector<uint8_t> channels;
    std::unique_ptr<ModelPixelStringsOutput> output;
};

TEST_F(ModelPixelStrings, EachStringFillsItsOwnRow) {
    // String 0 reads channels 0-149; string 1 reads channels 600-749 and sends its last pixel
    // first. Row 2 has no string and must stay dark.
    ASSERT_EQ(init(R"([
        {"virtualStrings":[{"pixelCount":50,"startChannel":0,"colorOrder":"GRB","brightness":50,"gamma":2.2}]},
        {"virtualStrings":[{"pixelCount":50,"startChannel":600,"reverse":1,"brightness":100,"gamma":1}]}
    ])"),
              1);
    EXPECT_EQ(PixelOverlayManager::INSTANCE.getModel(name)->getState(), PixelOverlayState::Enabled);
    ASSERT_EQ(output->getStrings().size(), 2u);
    std::vector<uint8_t> pixels = frame();
    EXPECT_EQ(rowOf(pixels, 0), row(0));
    EXPECT_EQ(rowOf(pixels, 1), row(1));
    EXPECT_EQ(rowOf(pixels, 2), std::vector<uint8_t>(WIDTH * 3, 0));
    // Columns 50-99 belong to no string.
    EXPECT_TRUE(std::all_of(pixels.begin() + 150, pixels.begin() + 300, [](uint8_t v) { return v == 0; }));
    // The row comparisons above would also pass if both sides ignored the settings, hence this
    // check against the raw channel. GRB puts channel 1 first; its value 48 comes out as about 3
    // at brightness 50 and gamma 2.2.
    EXPECT_NE(row(0)[0], channels[1]) << "the string's own order and brightness reach the model";

    // The next frame carries the new channel values.
    std::fill_n(channels.begin(), 150, 0);
    EXPECT_EQ(rowOf(frame(), 0), std::vector<uint8_t>(WIDTH * 3, 0));

    int first = -1, last = -1;
    // One range spans both strings, including the unused channels between them; it ends at 600 +
    // 50 × 3 - 1 = 749.
    output->GetRequiredChannelRanges([&](int a, int b) { first = a, last = b; });
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 749);
}

// A row holds width × 3 bytes: a string of more is dropped with its error line, and so is a string past the last
// row; the others keep their rows in order.
TEST_F(ModelPixelStrings, StringsThatDoNotFitAreDropped) {
    struct Case {
        const char* what;
        const char* outputs;
        std::vector<int> keptPixels;
    };
    // In the first three cases the first string is just over the 300 bytes of a row (101 × 3 =
    // 303, 301 × 1 = 301, 76 × 4 = 304) and the second fills it exactly, so the kept string must
    // move up to row 0.
    const Case cases[] = {
        {"101 pixels dropped, 100 kept",
         R"([{"virtualStrings":[{"pixelCount":101}]},{"virtualStrings":[{"pixelCount":100,"startChannel":3}]}])",
         {100}},
        {"301 one-channel nodes: one byte too many",
         R"([{"virtualStrings":[{"pixelCount":301,"colorOrder":"W"}]},
             {"virtualStrings":[{"pixelCount":300,"colorOrder":"W"}]}])",
         {300}},
        {"76 RGBW pixels dropped, 75 kept",
         R"([{"virtualStrings":[{"pixelCount":76,"colorOrder":"RGBW"}]},
             {"virtualStrings":[{"pixelCount":75,"colorOrder":"RGBW"}]}])",
         {75}},
        {"a fifth string on four rows",
         R"([{"virtualStrings":[{"pixelCount":1}]},{"virtualStrings":[{"pixelCount":2}]},
             {"virtualStrings":[{"pixelCount":3}]},{"virtualStrings":[{"pixelCount":4}]},
             {"virtualStrings":[{"pixelCount":5}]}])",
         {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        ASSERT_EQ(init(c.outputs), 1);
        std::vector<int> kept;
        // Pixel counts differ within each case, so they identify which strings were kept and in
        // what order.
        for (const auto& ps : output->getStrings())
            kept.push_back(ps->virtualStrings[0].pixelCount);
        EXPECT_EQ(kept, c.keptPixels);
        EXPECT_TRUE(log.Text().find("ERROR, string") != std::string::npos);
        std::vector<uint8_t> pixels = frame();
        for (size_t i = 0; i < kept.size(); i++)
            EXPECT_EQ(rowOf(pixels, (int)i), row((int)i));
        // Closed before the next init() destroys this output. After the last case TearDown() calls
        // Close() once more.
        output->Close();
    }
}

TEST_F(ModelPixelStrings, MissingModelOrBadStringsRefuseInit) {
    LogCapture log;
    Json::Value config;
    config["outputs"] = Json::arrayValue;
    // Built by hand, because init() would replace an empty model name with the fixture's.
    ModelPixelStringsOutput unnamed(0, 0);
    EXPECT_EQ(unnamed.Init(config), 0);
    EXPECT_TRUE(hasWarning("ModelPixelStringsOutput: Empty Pixel Overlay Model name"));
    EXPECT_EQ(init("[]", "No-Such-Model"), 0);
    EXPECT_TRUE(hasWarning("ModelPixelStringsOutput: Invalid Pixel Overlay Model: No-Such-Model"));
    EXPECT_NE(log.Text().find("Invalid Pixel Overlay Model: 'No-Such-Model'"), std::string::npos);
    // The model exists this time, so the refusal comes from the string's negative pixel count.
    EXPECT_EQ(init(R"([{"virtualStrings":[{"pixelCount":-1}]}])"), 0);
    // Dropped here so that TearDown() does not call Close() on an output whose Init() was refused.
    output.reset();
}

// The overlay manager may delete the model while the output still draws into it (AddressSanitizer watches).
TEST_F(ModelPixelStrings, AModelDeletedWhileTheOutputRunsIsNotFreedUnderIt) {
    ASSERT_EQ(init(R"([{"virtualStrings":[{"pixelCount":10}]}])"), 1);
    PixelOverlayManager::INSTANCE.removeModel(name);
    EXPECT_EQ(PixelOverlayManager::INSTANCE.getModel(name), nullptr);
    // sendFrame() cannot be used here: it polls the model, which the manager no longer hands out.
    output->PrepData(channels.data());
    output->SendData(channels.data());
    output->Close();
}

} // namespace
