/*
 * Drives the WS281x string output against recorders of the LED library and of SPI, and compares
 * the bytes sent with the channel data they came from. A test writes a pin file, calls init() with
 * a port for each pin, then frame(), which prepares and sends the channel buffer and returns what
 * both PWM channels got. In stringChannels, 0 and 1 are the PWM channels, 2 and 3 the SPI devices,
 * and -1 is no destination. Only one output can hold the library, so one must be closed before the
 * next starts. The last test loads the built plug-ins instead.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <ws2811_recorder.h>

#include <filesystem>
#include <map>

#include "PixelStringBoard.h"
#include "Plugins.h"
#include "TestSupport.h"
#include "channeloutput/ChannelOutput.h"
#include "channeloutput/PixelStringTester.h"
#include "channeloutput/RPIWS281xOutput.h"
#include "settings.h"

namespace fs = std::filesystem;

namespace {

using Ranges = std::vector<std::pair<int, int>>;

// The library starts only on the boards it supports: these tests are on a Pi 4.
const RaspberryPiModel::Reader PI_4 = [] { return std::string("Raspberry Pi 4 Model B Rev 1.4\0", 31); };

class RPIWS281x : public ::testing::Test {
protected:
    // Tests with a table of cases call this again for each case, so it must bring folders,
    // recorder and warnings back to the start each time.
    void SetUp() override {
        // The cape's copies are in the media folder, the system's under the board's root.
        mediaStrings = getQLXMediaDir("/tmp/strings/");
        systemStrings = piBoard().root.path() + "/opt/qlx/capes/pi/strings/";
        for (const std::string& folder : {mediaStrings, systemStrings}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        ws2811rec::reset();
        clearWarnings();
    }
    void TearDown() override {
        // There is no output if the test never called init() or has reset it. A test may also have
        // closed it already, so Close() has to bear a second call.
        if (output)
            output->Close();
        output.reset();
    }
    // Entries pair with ports by position. The file goes under the plain name in the system
    // folder, which is what Init() finds when the configuration gives no subtype or version.
    void writePins(const std::vector<std::string>& pins) {
        Json::Value file;
        for (const std::string& pin : pins) {
            Json::Value entry;
            entry["pin"] = pin;
            file["outputs"].append(entry);
        }
        WriteWholeFile(systemStrings + "Morvek.json", file.toStyledString());
    }
    // Init()'s result comes back through the pointer, so a test can make a second output beside
    // the fixture's own and still see why it failed.
    static std::unique_ptr<RPIWS281xOutput> make(const std::vector<Json::Value>& ports, int* result,
                                                 Json::Value config = Json::Value(Json::objectValue)) {
        auto out = std::make_unique<RPIWS281xOutput>(0, 1000, PI_4);
        config["outputs"] = Json::Value(Json::arrayValue);
        for (const Json::Value& p : ports)
            config["outputs"].append(p);
        *result = out->Init(config);
        return out;
    }
    bool init(const std::vector<Json::Value>& ports, Json::Value config = Json::Value(Json::objectValue)) {
        int result = 0;
        // The new output runs Init() before the assignment destroys the old one, so a test must
        // close or reset an output that holds the library before calling this again.
        output = make(ports, &result, config);
        return result == 1;
    }
    // Prepares and sends one frame; answers both channels as the library sent them.
    std::array<ws2811rec::Channel, RPI_PWM_CHANNELS> frame() {
        output->PrepData(channelBuffer().data());
        output->RawSendData(channelBuffer().data());
        return ws2811rec::record().frames.back();
    }
    Ranges ranges() {
        Ranges r;
        // Both ends are inclusive: ten pixels from channel 0 give 0 to 29.
        output->GetRequiredChannelRanges([&](int first, int last) { r.emplace_back(first, last); });
        return r;
    }
    static std::vector<uint8_t> head(const std::vector<uint8_t>& bytes, size_t n) {
        // Clamping to the size makes a short buffer fail the comparison instead of being read past
        // its end.
        return std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::min(n, bytes.size()));
    }

    std::string mediaStrings, systemStrings;
    // Declared before output so that it is destroyed after it, and the SPI backend outlives the
    // output that uses it.
    SPIRecorder spiPorts;
    std::unique_ptr<RPIWS281xOutput> output;
};

TEST_F(RPIWS281x, PinFileIsTheCapesCopyFirstThenTheSystemOne) {
    struct Case {
        std::vector<std::string> files;
        std::string subType, version, expected; // expected: "" for none
    };
    // A versioned file in either folder wins over a plain one, and the media folder wins between
    // equals. Version 1.x takes the plain name, and without a version a -v2 file alone is not
    // found.
    const Case cases[] = {
        {{mediaStrings + "Morvek-v2.json", systemStrings + "Morvek-v2.json"},
         "Morvek",
         "2.x",
         mediaStrings + "Morvek-v2.json"},
        {{systemStrings + "Morvek-v2.json", mediaStrings + "Morvek.json"},
         "Morvek",
         "2.x",
         systemStrings + "Morvek-v2.json"},
        {{systemStrings + "PiHat-v3.json", systemStrings + "PiHat.json"},
         "PiHat",
         "3.x",
         systemStrings + "PiHat-v3.json"},
        {{systemStrings + "PiHat-v2.json", systemStrings + "PiHat.json"}, "PiHat", "1.x", systemStrings + "PiHat.json"},
        {{systemStrings + "PiHat-v2.json"}, "PiHat", "", ""},
        // The name stays a file name: nothing outside the strings folders is reached.
        {{mediaStrings + "../x.json"}, "../x", "", ""},
        {{systemStrings + "a/b.json"}, "a/b", "", ""},
    };
    for (const Case& c : cases) {
        SetUp();
        for (const std::string& f : c.files) {
            // The files of the last two cases really are created, in folders made here if needed,
            // so the empty answer comes from refusing the name and not from a missing file.
            fs::create_directories(fs::path(f).parent_path());
            WriteWholeFile(f, "{}");
        }
        EXPECT_EQ(RPIWS281xOutput::PinConfigurationPath(c.subType, c.version), c.expected)
            << c.subType << " " << c.version;
    }
}

TEST_F(RPIWS281x, MissingOrUnreadablePinFileFailsBeforeTheLibrary) {
    Json::Value config;
    config["pinoutVersion"] = "2.x";
    EXPECT_FALSE(init({portConfig(0, 10)}, config));
    EXPECT_TRUE(hasWarning("RPIWS281x: No output pin configuration for: Morvek-v2"));

    // JSON that breaks off gets a warning of its own, different from the one for a missing file.
    WriteWholeFile(mediaStrings + "Morvek-v2.json", "{\"outputs\": [");
    EXPECT_FALSE(init({portConfig(0, 10)}, config));
    EXPECT_TRUE(hasWarning("RPIWS281x: Could not read pin configuration for: Morvek-v2"));
    EXPECT_EQ(ws2811rec::record().inits, 0);
}

TEST_F(RPIWS281x, StringsReachTheirPWMChannelsAndSPIDevice) {
    writePins({"P1-12", "P1-33", "spidev0.1"});
    ASSERT_TRUE(init({portConfig(0, 150), portConfig(600, 20, "GRB"), portConfig(1000, 10)}));

    const ws2811rec::Record rec = ws2811rec::record();
    EXPECT_EQ(rec.freq, 800000u);
    EXPECT_EQ(rec.dma, 10);
    for (const ws2811rec::Channel& c : rec.initChannels) {
        EXPECT_EQ(c.stripType, 0x18000810);
        EXPECT_EQ(c.brightness, 255);
        EXPECT_FALSE(c.invert);
    }
    // 450 bytes need 113 four-byte LEDs; GPIO 18 has PWM0, so no swap.
    EXPECT_EQ(rec.initChannels[0].gpio, 18);
    EXPECT_EQ(rec.initChannels[0].count, 113);
    EXPECT_EQ(rec.initChannels[1].gpio, 13);
    // The count is bytes / 4 + 1, so there is a spare LED even when the bytes divide evenly: 60 /
    // 4 + 1 = 16.
    EXPECT_EQ(rec.initChannels[1].count, 16);
    EXPECT_EQ(spiPorts.opens, (std::vector<std::pair<int, int>>{{1, 1000000}}));

    // A second frame shows that sending leaves the buffers fit for use again.
    for (int f = 0; f < 2; f++) {
        const auto sent = frame();
        std::vector<uint8_t> pwm0 = stringBytes(0, 150);
        // The wire carries whole LEDs, 113 * 4 = 452 bytes, so two zero bytes follow the 450 of
        // the string.
        pwm0.resize(452, 0);
        EXPECT_EQ(sent[0].wire, pwm0);
        std::vector<uint8_t> pwm1 = stringBytes(600, 20, "GRB");
        pwm1.resize(64, 0);
        EXPECT_EQ(sent[1].wire, pwm1);
    }
    ASSERT_EQ(spiPorts.transfers.size(), 2u);
    EXPECT_EQ(spiPorts.transfers[1], std::make_pair(1, stringBytes(1000, 10)));
    EXPECT_EQ(ranges(), (Ranges{{0, 449}, {600, 659}, {1000, 1029}}));

    output->Close();
    EXPECT_EQ(ws2811rec::record().finis, 1);
    EXPECT_FALSE(ws2811rec::record().alive);
}

TEST_F(RPIWS281x, LibraryChannelZeroIsMovedToAPWM0Pin) {
    struct Case {
        std::vector<std::string> pins;
        int gpio0, gpio1;
        std::vector<int> channels; // per string
    };
    // A gpio1 of 0 means that the second channel is unused. Channel 0 gets GPIO 18 even when no
    // string feeds it, as with GPIO 19 alone or SPI alone. GPIO4 has no destination, yet Init()
    // still succeeds and the string after it is driven.
    const Case cases[] = {
        {{"P1-35"}, 18, 19, {1}},             // GPIO 19 alone: channel 0 on GPIO 18
        {{"P1-33", "P1-12"}, 18, 13, {1, 0}}, // GPIO 13 first
        {{"P1-12", "P1-35"}, 18, 19, {0, 1}},
        {{"P1-32"}, 12, 0, {0}},
        {{"spidev0.0"}, 18, 0, {2}},
        {{"GPIO4", "P1-12"}, 18, 0, {-1, 0}}, // the first PWM string takes channel 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pins[0]);
        SetUp();
        writePins(c.pins);
        std::vector<Json::Value> ports;
        for (size_t i = 0; i < c.pins.size(); i++)
            ports.push_back(portConfig(300 * static_cast<int>(i), 10 + 10 * static_cast<int>(i)));
        ASSERT_TRUE(init(ports));
        const auto sent = frame();
        EXPECT_EQ(sent[0].gpio, c.gpio0);
        EXPECT_EQ(sent[1].gpio, c.gpio1);
        for (size_t i = 0; i < c.pins.size(); i++) {
            EXPECT_EQ(output->stringChannels[i], c.channels[i]);
            // SPI strings (2 and 3) and strings without a destination (-1) have no entry in the
            // two-channel array, so they must not index it.
            if (c.channels[i] != 0 && c.channels[i] != 1)
                continue;
            const int pixels = 10 + 10 * static_cast<int>(i);
            // Each string has its own length, so swapped channels would show: 10 pixels give 30 /
            // 4 + 1 = 8 LEDs, 20 give 16.
            EXPECT_EQ(sent[c.channels[i]].count, pixels * 3 / 4 + 1);
            EXPECT_EQ(head(sent[c.channels[i]].wire, pixels * 3), stringBytes(300 * static_cast<int>(i), pixels));
        }
        // Frees the library, or the next case's Init() would be refused.
        TearDown();
    }
}

TEST_F(RPIWS281x, StringsPastTheDestinationsAreSkippedWithAWarning) {
    // Strings 1, 2, 3 and 6 fill the four destinations. String 4 finds both PWM channels taken,
    // string 5 repeats a device, and string 7 comes when all four are gone.
    writePins({"spidev0.0", "P1-12", "P1-33", "P1-32", "spidev0.0", "spidev0.1", "P1-35"});
    ASSERT_TRUE(init({portConfig(0, 5), portConfig(100, 10), portConfig(200, 20), portConfig(300, 30),
                      portConfig(400, 6), portConfig(500, 7), portConfig(600, 8)}));
    EXPECT_TRUE(hasWarning("RPIWS281x: String 4 skipped: both PWM channels are in use"));
    EXPECT_TRUE(hasWarning("RPIWS281x: String 5 skipped: spidev0.0 is in use"));
    EXPECT_TRUE(
        hasWarning("RPIWS281x: Only four strings can be driven; string 7 and the strings after it are skipped"));
    ASSERT_EQ(output->strings.size(), 4u);
    // Skipped strings leave no gap: the fourth entry is the port from channel 500, sixth in the
    // configuration.
    EXPECT_EQ(output->stringChannels, (std::array<int, 4>{2, 0, 1, 3}));

    // The skipped strings change neither channel's count nor any device's bytes.
    const auto sent = frame();
    // The skipped P1-32 string of 30 pixels would have needed 90 / 4 + 1 = 23 LEDs; the count
    // stays at the 8 of the 10-pixel string.
    EXPECT_EQ(sent[0].count, 8);
    EXPECT_EQ(head(sent[0].wire, 30), stringBytes(100, 10));
    EXPECT_EQ(sent[1].count, 16);
    EXPECT_EQ(head(sent[1].wire, 60), stringBytes(200, 20));
    EXPECT_EQ(spiPorts.opens, (std::vector<std::pair<int, int>>{{0, 1000000}, {1, 1000000}}));
    EXPECT_EQ(spiPorts.transfers,
              (std::vector<std::pair<int, std::vector<uint8_t>>>{{0, stringBytes(0, 5)}, {1, stringBytes(500, 7)}}));
    EXPECT_EQ(ranges(), (Ranges{{0, 14}, {100, 129}, {200, 259}, {500, 520}}));
}

TEST_F(RPIWS281x, OnlyOneOutputHoldsTheLibrary) {
    writePins({"P1-12"});
    ASSERT_TRUE(init({portConfig(0, 10)}));
    int result = -1;
    auto second = make({portConfig(0, 10)}, &result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(hasWarning("RPIWS281x: Only one RPIWS281x output can run at a time"));
    // Destroying the refused output must not shut down the library that the first one still holds,
    // hence no finis below.
    second.reset();
    EXPECT_EQ(ws2811rec::record().inits, 1);
    EXPECT_EQ(ws2811rec::record().finis, 0);
    EXPECT_TRUE(ws2811rec::record().alive);
    EXPECT_EQ(frame()[0].wire.size(), 32u);

    output->Close();
    // Once the holder has closed, a new output can start the library a second time.
    output.reset();
    ASSERT_TRUE(init({portConfig(0, 10)}));
    EXPECT_EQ(ws2811rec::record().inits, 2);
}

TEST_F(RPIWS281x, StartsTheLibraryOnlyOnTheBoardsItSupports) {
    writePins({"P1-12"});
    struct Case {
        std::string model;
        std::string warning; // empty: the library starts
    };
    const std::vector<Case> cases = {
        {"Raspberry Pi Model B Rev 2", ""},
        {"Raspberry Pi 400 Rev 1.0", ""},
        {"Raspberry Pi Compute Module 4", ""},
        {"Raspberry Pi Zero 2 W Rev 1.0", "RPIWS281x: rpi_ws281x does not support the Raspberry Pi Zero 2 W (it "
                                          "drives the Raspberry Pi models up to the Pi 4)"},
        {"Raspberry Pi 5 Model B Rev 1.0", "RPIWS281x: rpi_ws281x does not support the Raspberry Pi 5 Model B (it "
                                           "drives the Raspberry Pi models up to the Pi 4)"},
        {"", "RPIWS281x: this machine is not a Raspberry Pi, and rpi_ws281x drives only a Raspberry Pi's peripherals"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        ws2811rec::reset();
        clearWarnings();
        RPIWS281xOutput out(0, 1000, [&] { return c.model; });
        Json::Value config;
        config["outputs"].append(portConfig(0, 10));
        // A refused board fails Init() before the library is touched, so the result and the number
        // of library starts go together.
        EXPECT_EQ(out.Init(config), c.warning.empty() ? 1 : 0);
        EXPECT_EQ(ws2811rec::record().inits, c.warning.empty() ? 1 : 0);
        if (!c.warning.empty()) {
            EXPECT_TRUE(hasWarning(c.warning));
        }
        // Frees the library for the next case; it is also called on outputs whose Init() was
        // refused.
        out.Close();
    }
}

TEST_F(RPIWS281x, FailedInitLeavesTheLibraryFree) {
    writePins({"P1-12"});
    // The recorder will now fail its init with this code, which the warning shows as -3.
    ws2811rec::reset(WS2811_ERROR_HW_NOT_SUPPORTED);
    LogCapture log;
    EXPECT_FALSE(init({portConfig(0, 10)}));
    EXPECT_TRUE(hasWarning("RPIWS281x: ws2811_init() failed.  Error code: -3"));
    // The library's own words for the code.
    EXPECT_NE(log.Text().find("rpi_ws281x: Hardware revision is not supported"), std::string::npos);
    output.reset();

    ws2811rec::reset();
    Json::Value invalid = portConfig(0, 10);
    // A negative pixel count makes the string invalid, and Init() must give up before it starts
    // the library.
    invalid["virtualStrings"][0]["pixelCount"] = -1;
    EXPECT_FALSE(init({invalid}));
    EXPECT_EQ(ws2811rec::record().inits, 0);
    output.reset();

    // Success here shows that neither failure above kept hold of the library.
    EXPECT_TRUE(init({portConfig(0, 10)}));
    EXPECT_TRUE(ws2811rec::record().alive);
}

TEST_F(RPIWS281x, PixelTestsReplaceTheChannelData) {
    writePins({"P1-12", "spidev0.1"});
    ASSERT_TRUE(init({portConfig(0, 10), portConfig(100, 800)}));
    struct Case {
        int type, cycle;
        bool testing;
    };
    // A test pattern needs both a type above 0 and a cycle that is not negative; the first two
    // cases each lack one and must send normal data.
    for (const Case& c : {Case{0, 3, false}, Case{1, -1, false}, Case{1, 3, true}}) {
        SCOPED_TRACE(c.type * 100 + c.cycle);
        output->OverlayTestData(channelBuffer().data(), c.cycle, 0.5f, c.type);
        const auto sent = frame();
        std::vector<uint8_t> pwm = stringBytes(0, 10), spi = stringBytes(100, 800);
        if (c.testing) {
            // A separate string of the same configuration draws the expected pattern, so the check
            // does not rest on the output's own buffer.
            PixelString reference(false);
            ASSERT_TRUE(reference.Init(portConfig(0, 10)));
            uint32_t length = 0;
            const uint8_t* test = PixelStringTester::getPixelStringTester(c.type)->createTestData(
                &reference, c.cycle, 0.5f, channelBuffer().data(), length);
            pwm.assign(test, test + 30);
            // If the pattern equalled the normal data, the comparison below would prove nothing.
            ASSERT_NE(pwm, stringBytes(0, 10));
            spi.assign(output->strings[1]->outputBuffer.begin(), output->strings[1]->outputBuffer.begin() + 2400);
        }
        EXPECT_EQ(head(sent[0].wire, 30), pwm);
        EXPECT_EQ(spiPorts.transfers.back().second, spi);
    }

    // The pixel counter draws 2000 bytes: the device still sends all 2400, the rest as the last frame left them.
    output->OverlayTestData(channelBuffer().data(), -1, 0, 0);
    // A normal frame first fills the whole buffer with known data, which bytes 2000 to 2399 must
    // still hold after the shorter pattern.
    frame();
    output->OverlayTestData(channelBuffer().data(), 3, 0.5f, 999);
    frame();
    const std::vector<uint8_t>& sent = spiPorts.transfers.back().second;
    ASSERT_EQ(sent.size(), 2400u);
    const std::vector<uint8_t>& drawn = output->strings[1]->outputBuffer;
    EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + 2000, drawn.begin()));
    const std::vector<uint8_t> normal = stringBytes(100, 800);
    EXPECT_TRUE(std::equal(sent.begin() + 2000, sent.end(), normal.begin() + 2000));
}

// The product's plug-ins: over the library when the build found it, else an output that refuses to start; the clocked
// strips need no library.
TEST(OutputPlugins, LibrariesMakeTheirOutputsOrRefuse) {
    struct Case {
        std::string name, output, library;
        bool linked;
    };
    const std::vector<Case> plugins = {{"RPIWS281x", "RPIWS281xOutput", "rpi_ws281x", QLX_WITH_WS2811 != 0},
                                       {"Spixels", "SpixelsOutput", "", true}};
    for (const Case& c : plugins) {
        // RTLD_NOW resolves all functions at load time, so a plug-in with a missing one fails here
        // and not at a later call.
        void* library = dlopen((std::string(QLX_BUILD_DIR) + "/src/libqlx-co-" + c.name + ".so").c_str(), RTLD_NOW);
        ASSERT_NE(library, nullptr) << dlerror();
        auto create = reinterpret_cast<QLXPlugins::Plugin* (*)()>(dlsym(library, "createPlugin"));
        ASSERT_NE(create, nullptr);
        // The factory hands over ownership, so the plug-in is deleted through this pointer.
        std::unique_ptr<QLXPlugins::Plugin> plugin(create());
        EXPECT_EQ(plugin->name, c.name);
        auto* maker = dynamic_cast<QLXPlugins::ChannelOutputPlugin*>(plugin.get());
        ASSERT_NE(maker, nullptr);
        std::unique_ptr<ChannelOutput> made(maker->createChannelOutput(0, 30));
        if (c.linked) {
            EXPECT_EQ(made->GetOutputType(), c.output);
        } else {
            clearWarnings();
            // A plug-in built without its library still makes an output, but its Init() returns 0
            // and names what to install.
            EXPECT_EQ(made->Init(Json::Value(Json::objectValue)), 0);
            EXPECT_TRUE(hasWarning(c.name + " was built without the " + c.library +
                                   " library; install it and rebuild qlx to use this output"));
        }
        // The destructors' code lies in the loaded library, so the output and then the plug-in
        // must be gone before dlclose() unmaps it.
        made.reset();
        plugin.reset();
        dlclose(library);
    }
}

} // namespace
