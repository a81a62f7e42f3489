/*
 * Runs RGBMatrixOutput against a recorder used in place of the LED matrix library, which keeps the
 * options, swaps and shown frame it receives. A test builds a JSON layout, passes it to Init on an
 * output whose board model comes from a reader function, then checks the record, warnings or log.
 * The recorder, the overlay manager and the warnings are shared by the whole program, so tests
 * reset them first or undo their changes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Sequence.h"
#include "TestSupport.h"
#include "Warnings.h"
#include "channeloutput/RGBMatrixOutput.h"
#include "overlays/PixelOverlayManager.h"
#include "rgbmatrix_recorder.h"

namespace {

// The place in the chain and the place in the picture are independent, so a layout can wire panels
// in another order than it shows them.
Json::Value Panel(int output, int chain, int x, int y) {
    Json::Value p;
    p["outputNumber"] = output;
    p["panelNumber"] = chain;
    p["orientation"] = "";
    p["xOffset"] = x;
    p["yOffset"] = y;
    p["colorOrder"] = "";
    return p;
}

// One output of `chain` panels of panelWidth × panelHeight, placed left to right in the order given.
Json::Value Config(int panelWidth, int panelHeight, std::vector<int> chain) {
    Json::Value c;
    c["type"] = "LEDPanelMatrix";
    c["subType"] = "RGBMatrix";
    c["panelWidth"] = panelWidth;
    c["panelHeight"] = panelHeight;
    c["gamma"] = "1.0";
    // Position follows the index, not the panel number: Config(32, 16, {2, 0, 1}) puts panel 2 at
    // x 0, panel 0 at 32 and panel 1 at 64.
    for (size_t i = 0; i < chain.size(); i++)
        c["panels"].append(Panel(0, chain[i], panelWidth * (int)i, 0));
    return c;
}

// The library starts only on the boards it supports: these tests are on a Pi 4.
const RaspberryPiModel::Reader PI_4 = [] { return std::string("Raspberry Pi 4 Model B Rev 1.4\0", 31); };

// Automatic overlay models stay off so that Init leaves no named models in the shared manager; the
// test of those models turns them on itself.
class RGBMatrix : public ::testing::Test {
protected:
    void SetUp() override {
        rgbmatrixrec::reset();
        PixelOverlayManager::INSTANCE.autoCreate = false;
    }
    void TearDown() override { PixelOverlayManager::INSTANCE.autoCreate = true; }
    std::vector<unsigned char> channels = std::vector<unsigned char>(QLXD_MAX_CHANNELS + 8);
};

// Panel numbers 0–2 give a chain of 3 and outputs 0–1 give 2 parallel chains. The layout sets no
// colour depth or interleave, so 8 PWM bits and multiplexing 0 are the defaults.
TEST_F(RGBMatrix, LibraryOptionsFromTheLayout) {
    Json::Value c;
    c["panelWidth"] = 64;
    c["panelHeight"] = 32;
    c["brightness"] = 70;
    c["gpioSlowdown"] = 3;
    c["wiringPinout"] = "adafruit-hat";
    c["cpuPWM"] = true;
    for (int o = 0; o < 2; o++) {
        for (int i = 0; i < 3; i++)
            c["panels"].append(Panel(o, i, 64 * i, 32 * o));
    }
    RGBMatrixOutput out(0, 0, PI_4);
    ASSERT_EQ(out.Init(c), 1);
    auto r = rgbmatrixrec::record();
    EXPECT_EQ(r.options.rows, 32);
    EXPECT_EQ(r.options.cols, 64);
    EXPECT_EQ(r.options.chain_length, 3);
    EXPECT_EQ(r.options.parallel, 2);
    EXPECT_EQ(r.options.brightness, 70);
    EXPECT_EQ(r.options.pwm_bits, 8);
    EXPECT_EQ(r.options.multiplexing, 0);
    EXPECT_TRUE(r.options.disable_hardware_pulsing);
    EXPECT_EQ(r.hardwareMapping, "adafruit-hat");
    EXPECT_EQ(r.runtime.gpio_slowdown, 3);
    EXPECT_FALSE(r.runtime.drop_privileges);
    EXPECT_EQ(r.runtime.daemon, 0);
    EXPECT_TRUE(r.runtime.do_gpio_init);
    EXPECT_EQ(out.GetOutputType(), "Pi Panels");
    out.Close();
    EXPECT_FALSE(rgbmatrixrec::record().alive);
}

// Depths 6, 8 and 11 reach the library unchanged, 5 and 12 both become 11, and a missing depth
// gives 8. On these 32-row panels interleave "8" becomes multiplexing 8 with scan 8, but 0 with
// scan 16 or 0.
TEST_F(RGBMatrix, ColourDepthAndInterleave) {
    struct Case {
        Json::Value depth;
        const char* interleave;
        int scan;
        int bits, multiplexing;
    } cases[] = {{5, nullptr, 0, 11, 0},  {6, nullptr, 0, 6, 0}, {Json::Value(), nullptr, 0, 8, 0},
                 {12, nullptr, 0, 11, 0}, {11, "8", 16, 11, 0},  {8, "8", 8, 8, 8},
                 {8, "8", 0, 8, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.depth.toStyledString() + (k.interleave ? k.interleave : "") + " " + std::to_string(k.scan));
        // SetUp resets the recorder once per test, so each case in the loop needs its own reset.
        rgbmatrixrec::reset();
        Json::Value c = Config(32, 32, {0});
        if (!k.depth.isNull())
            c["panelColorDepth"] = k.depth;
        if (k.interleave) {
            c["panelInterleave"] = k.interleave;
            c["panelScan"] = k.scan;
        }
        RGBMatrixOutput out(0, 0, PI_4);
        ASSERT_EQ(out.Init(c), 1);
        EXPECT_EQ(rgbmatrixrec::record().options.pwm_bits, k.bits);
        EXPECT_EQ(rgbmatrixrec::record().options.multiplexing, k.multiplexing);
    }
}

TEST_F(RGBMatrix, PanelZeroIsTheRightmostOfItsChainAndEachFrameIsOneSwap) {
    RGBMatrixOutput out(30, 0, PI_4);
    ASSERT_EQ(out.Init(Config(32, 2, {0, 1, 2})), 1);
    // Init swaps once by itself, so the count after frame n is 1 + n.
    EXPECT_EQ(rgbmatrixrec::record().swaps, 1);
    // Matrix pixel (x, 1) gets red x, green 1, blue 9.
    for (int x = 0; x < 96; x++) {
        // Row 1 starts at pixel 96 and the output at channel 30, so pixel (0, 1) begins at 30 + 96
        // × 3 = 318. Row 0 stays black to expose mixed-up rows.
        unsigned char* p = &channels[30 + (96 + x) * 3];
        p[0] = x;
        p[1] = 1;
        p[2] = 9;
    }
    for (int frame = 1; frame <= 3; frame++) {
        // PrepData is given the buffer from channel 0, SendData from the output's own first
        // channel.
        out.PrepData(channels.data());
        EXPECT_EQ(out.SendData(channels.data() + 30), 96 * 2 * 3);
        EXPECT_EQ(rgbmatrixrec::record().swaps, 1 + frame);
    }
    auto r = rgbmatrixrec::record();
    ASSERT_EQ(std::make_pair(r.shownWidth, r.shownHeight), std::make_pair(96, 2));
    auto shown = [&](int x, int y) {
        return std::vector<int>(r.shown.begin() + (y * 96 + x) * 3, r.shown.begin() + (y * 96 + x) * 3 + 3);
    };
    // Panel 0 (matrix columns 0–31) at canvas columns 64–95, panel 2 (64–95) at 0–31.
    EXPECT_EQ(shown(64, 1), (std::vector<int>{0, 1, 9}));
    EXPECT_EQ(shown(95, 1), (std::vector<int>{31, 1, 9}));
    EXPECT_EQ(shown(0, 1), (std::vector<int>{64, 1, 9}));
    EXPECT_EQ(shown(32, 1), (std::vector<int>{32, 1, 9}));
    EXPECT_EQ(shown(64, 0), (std::vector<int>{0, 0, 0}));
}

// The panel numbers entered are 2, 0 and 1, yet the labels read 1, 2, 3: a label counts the
// entry's position from 1 and ignores the panel number.
TEST_F(RGBMatrix, TestNumbersLabelPanelsInTheOrderEntered) {
    RGBMatrixOutput out(0, 0, PI_4);
    ASSERT_EQ(out.Init(Config(32, 16, {2, 0, 1})), 1);
    out.OverlayTestData(channels.data(), 0, 0.0f, 0);
    // The label sits at native column 24, rows 1–5, in black surroundings.
    auto digit = [&](int panel) {
        std::string s;
        // Panel p starts at column p × 32 of the 96-wide matrix, so the label of panel 1 begins at
        // column 56 of row 1, which is pixel 152.
        for (int y = 1; y <= 5; y++) {
            for (int x = 24; x <= 26; x++)
                s += channels[(y * 96 + panel * 32 + x) * 3] == 255 ? '#' : '.';
            s += '/';
        }
        return s;
    };
    EXPECT_EQ(digit(0), "#../#../#../#../#../");
    EXPECT_EQ(digit(1), "###/..#/###/#../###/");
    EXPECT_EQ(digit(2), "###/..#/###/..#/###/");
}

// The name is taken when the second output starts, so its model gets the suffix -1. Channel 1000
// counts from 0 and the model's from 1, hence 1001; 4 × 2 pixels of 3 channels make 24, in one
// string per row.
TEST_F(RGBMatrix, AutomaticModelsNamedInTurn) {
    PixelOverlayManager::INSTANCE.autoCreate = true;
    RGBMatrixOutput first(0, 0, PI_4), second(1000, 0, PI_4);
    ASSERT_EQ(first.Init(Config(4, 2, {0})), 1);
    Json::Value inverted = Config(4, 2, {0});
    inverted["invertedData"] = 1;
    ASSERT_EQ(second.Init(inverted), 1);
    Json::Value a, b;
    ASSERT_NE(PixelOverlayManager::INSTANCE.getModel("LED Panels"), nullptr);
    ASSERT_NE(PixelOverlayManager::INSTANCE.getModel("LED Panels-1"), nullptr);
    PixelOverlayManager::INSTANCE.getModel("LED Panels")->toJson(a);
    PixelOverlayManager::INSTANCE.getModel("LED Panels-1")->toJson(b);
    EXPECT_EQ(a["StartCorner"].asString(), "TL");
    EXPECT_EQ(b["StartCorner"].asString(), "BL");
    EXPECT_EQ(b["StartChannel"].asInt(), 1001);
    EXPECT_EQ(b["ChannelCount"].asInt(), 24);
    EXPECT_EQ(b["StringCount"].asInt(), 2);
    // The manager outlives this test, so its models are removed by name.
    PixelOverlayManager::INSTANCE.removeModel("LED Panels");
    PixelOverlayManager::INSTANCE.removeModel("LED Panels-1");
}

TEST_F(RGBMatrix, CanvasesPastTheBufferBudgetAreRefused) {
    Json::Value c = Config(1000, 2000, {});
    // The highest numbers set the canvas, not the panel count: output 23 means 24 outputs and
    // panel 575 a chain of 576, so this one panel asks for 576000 × 48000 pixels.
    c["panels"].append(Panel(23, 575, 0, 0));
    RGBMatrixOutput out(0, 0, PI_4);
    EXPECT_EQ(out.Init(c), 0);
    auto warnings = WarningHolder::GetWarnings();
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
        return w.find("LED panel layout of 1 panels of 1000x2000 on 24 outputs, chains of 576 would need") == 0;
    }));
}

TEST_F(RGBMatrix, StartsTheLibraryOnlyOnTheBoardsItSupports) {
    struct Case {
        std::string model;
        std::string warning; // empty: the library starts
    };
    const std::vector<Case> cases = {
        {"Raspberry Pi Zero 2 W Rev 1.0", ""},
        {"Raspberry Pi 3 Model B Plus Rev 1.3", ""},
        {"Raspberry Pi 5 Model B Rev 1.0",
         "RGBMatrix: rpi-rgb-led-matrix does not support the Raspberry Pi 5 Model B (it drives the Raspberry Pi "
         "models up to the Pi 4)"},
        {"", "RGBMatrix: this machine is not a Raspberry Pi, and rpi-rgb-led-matrix drives only a Raspberry Pi's "
             "peripherals"},
        {"Some Other Board", "RGBMatrix: this machine is not a Raspberry Pi, and rpi-rgb-led-matrix drives only a "
                             "Raspberry Pi's peripherals"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        rgbmatrixrec::reset();
        // Warnings outlast the output that raised them, and the check below compares the entire
        // list, so earlier ones must go first.
        for (const std::string& w : WarningHolder::GetWarnings())
            WarningHolder::RemoveWarning(w);
        RGBMatrixOutput out(0, 0, [&] { return c.model; });
        EXPECT_EQ(out.Init(Config(32, 16, {0})), c.warning.empty() ? 1 : 0);
        EXPECT_EQ(rgbmatrixrec::record().creates, c.warning.empty() ? 1 : 0);
        if (!c.warning.empty()) {
            EXPECT_EQ(WarningHolder::GetWarnings(), std::list<std::string>{c.warning});
        }
        out.Close();
    }
}

TEST_F(RGBMatrix, NoLibraryMatrix) {
    LogCapture log;
    // With true the recorder creates no matrix. The board is a supported one, so Init gets past
    // the model check and fails at the library.
    rgbmatrixrec::reset(true);
    RGBMatrixOutput out(0, 0, PI_4);
    EXPECT_EQ(out.Init(Config(32, 16, {0})), 0);
    EXPECT_NE(log.Text().find("Unable to create RGBMatrix instance"), std::string::npos);
    auto warnings = WarningHolder::GetWarnings();
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "Unable to create RGBMatrix instance from options"),
              warnings.end());
}

} // namespace
