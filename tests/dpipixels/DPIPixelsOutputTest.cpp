/*
 * Runs DPIPixelsOutput against a display held in memory and checks the pixels it draws. The
 * fixture builds a temporary root with a fake i2cdetect; a test then writes a cape file, adds a
 * display and calls init, in that order, because Init needs both. decodeFrame draws a frame and
 * has a separate Python script turn the shown page back into bytes per port, which are compared
 * with what expected works out from the port's PixelString. Other tests set the geometry by hand
 * or pass configurations that Init must refuse.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "FrameBuffer.h"
#include "MemoryFrameBufferDevice.h"
#include "RecordingServer.h"
#include "Sequence.h"
#include "TestSupport.h"
#include "Warnings.h"
#include "cape/CapeInfo.h"
#include "jsonutils.h"
#include "non-gpl/DPIPixels/DPIPixelsOutput.h"

namespace fs = std::filesystem;

namespace {

// Matches the whole text, so the leading space that some of the expected warnings carry counts
// too.
bool hasWarning(const std::string& text) {
    auto warnings = WarningHolder::GetWarnings();
    return std::find(warnings.begin(), warnings.end(), text) != warnings.end();
}

// Header pins with a DPI line, in an order that spreads ports over the 24 bits.
const char* const PINS[24] = {"P1-7",  "P1-29", "P1-38", "P1-13", "P1-31", "P1-26", "P1-24", "P1-21",
                              "P1-19", "P1-23", "P1-32", "P1-33", "P1-8",  "P1-10", "P1-36", "P1-11",
                              "P1-12", "P1-35", "P1-40", "P1-15", "P1-16", "P1-18", "P1-22", "P1-37"};

class DPIPixels : public ::testing::Test {
protected:
    // One folder serves all tests of the fixture, so a cape file written by one test is still
    // there for the next until it is overwritten or removed.
    static std::string root() {
        static TempDir dir;
        return dir.path();
    }
    void SetUp() override {
        setenv("QLX_ROOT", root().c_str(), 1);
        fs::create_directories(root() + "/opt/qlx/capes/pi/strings");
        fs::create_directories(root() + "/bin");
        fs::create_directories(root() + "/tmp");
        WriteWholeFile(root() + "/bin/i2cdetect", "#!/bin/sh\n");
        chmod((root() + "/bin/i2cdetect").c_str(), 0755);
        // Static, so PATH is read before the first change to it. Read anew in each SetUp, it would
        // gain another copy of the fake folder per test.
        static const std::string systemPath = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
        setenv("PATH", (root() + "/bin:" + systemPath).c_str(), 1);
        CapeInfo::i2cWait = [] {};
        FrameBufferDevice::SetDevice(&dev);
        // Channel values step by 37, which is odd, so any 256 neighbours within the first 20000
        // channels all differ: 11, 48, 85 and so on. A stream read from a wrong start channel
        // therefore shows up. Channels from 20000 on stay 0, apart from the always-on one.
        channels.assign(QLXD_MAX_CHANNELS + QLXD_SPARE_CHANNELS, 0);
        for (int i = 0; i < 20000; i++)
            channels[i] = (i * 37 + 11) % 256;
        channels[QLXD_ALWAYS_ON_CHANNEL] = 255;
    }
    void TearDown() override {
        // The output owns a FrameBuffer opened on dev, so it has to go before the device is taken
        // away.
        output.reset();
        FrameBufferDevice::SetDevice(nullptr);
    }
    // Must run before init, which fails when this file cannot be read.
    void writeCape(const Json::Value& cape) {
        WriteWholeFile(root() + "/opt/qlx/capes/pi/strings/DPIPixels.json", cape.toStyledString());
    }
    // Gives each port a data line of its own. PINS has 24 entries, so ports must not exceed 24;
    // tests that need more add shared or lineless ports themselves.
    static Json::Value capeOf(int ports) {
        Json::Value cape;
        for (int i = 0; i < ports; i++)
            cape["outputs"][i]["pin"] = PINS[i];
        return cape;
    }
    void addDisplay(int width, int height) {
        // The size is three bytes a pixel times three screens, which leaves room for frames on
        // different pages: 362 x 162 takes 527796 bytes.
        dev.addFBDev("/dev/fb1", width, height, 24, (size_t)width * 3 * height * 3);
    }
    bool init(const Json::Value& outputs) {
        // The new output is built before the assignment destroys the old one, so a test that calls
        // init repeatedly resets output in between.
        output = std::make_unique<DPIPixelsOutput>(0, 0);
        Json::Value config;
        config["outputs"] = outputs;
        return output->Init(config) != 0;
    }
    // One frame through the output, read back from the display by the independent decoder; returns per port
    // its bytes and its held-low rows.
    std::vector<std::pair<std::string, std::string>> decodeFrame(const std::vector<std::string>& banks) {
        output->PrepData(channels.data());
        output->SendData(channels.data());
        // Takes what the display shows after SendData, not the page the output may draw next.
        std::vector<uint8_t> screen = dev.screen("/dev/fb1");
        TempDir dir;
        std::ofstream(dir.file("page"), std::ios::binary)
            .write(reinterpret_cast<const char*>(screen.data()), (std::streamsize)screen.size());
        std::string lines;
        // The decoder gets the bit position of each port's line as a comma list, in port order.
        // Each bank argument then reads first port, number of ports, rows and latch mask in hex,
        // where a mask of 0 means no latch.
        for (int p : output->bitPos)
            lines += (lines.empty() ? "" : ",") + std::to_string(p);
        std::string command = std::string("python3 ") + QLX_SOURCE_DIR + "/tests/dpipixels/ws281x_decode.py " +
                              dir.file("page") + " " + std::to_string(output->fb->width) + " " +
                              std::to_string(dev.screenStride("/dev/fb1")) + " " +
                              std::to_string(output->longestString) + " " + lines;
        for (const std::string& b : banks)
            command += " " + b;
        int status = -1;
        std::istringstream text(RunCapture(command, &status));
        // ASSERT_EQ needs a function returning void, so a failed decoder run is only recorded
        // here; the callers stop on the number of ports.
        EXPECT_EQ(status, 0);
        std::vector<std::pair<std::string, std::string>> ports;
        std::string bytes, held;
        // The script prints two lines per port, first the bytes and then the held-low rows, which
        // may be an empty line.
        while (std::getline(text, bytes) && std::getline(text, held))
            ports.emplace_back(bytes, held);
        return ports;
    }
    // What a port should carry over `rows` byte rows: its stream, then zeros; and its held-low rows.
    std::pair<std::string, std::string> expected(int port, int rows) {
        PixelString& ps = *output->strings[port];
        // Takes the stream from the port's own PixelString, so colour order, brightness, gamma and
        // null nodes are already applied. What the test checks is the way from these bytes to the
        // screen.
        const uint8_t* stream = ps.prepareOutput(channels.data());
        std::string bytes, held;
        char hex[4];
        for (int r = 0; r < rows; r++) {
            snprintf(hex, sizeof hex, "%02x", r < ps.channelCount ? stream[r] : 0);
            bytes += (r ? " " : "") + std::string(hex);
        }
        int open = -1;
        // A command with value 0 opens a held-low window at its offset and the next other value
        // closes it, with the closing row left out: 0 at row 4 and 1 at row 7 give "4 5 6".
        for (const GPIOCommand& c : ps.gpioCommands) {
            if (c.value == 0)
                open = c.channelOffset;
            else
                for (int r = open; r < c.channelOffset; r++)
                    held += (held.empty() ? "" : " ") + std::to_string(r);
        }
        return {bytes, held};
    }

    MemoryFrameBufferDevice dev;
    std::unique_ptr<DPIPixelsOutput> output;
    std::vector<uint8_t> channels;
};

TEST_F(DPIPixels, PinBitPositions) {
    EXPECT_EQ(DPIPixelsOutput::GetDPIPinBitPosition("P1-7"), 7);
    // Position 0 is the top bit of the 24-bit pixel value, so a position p gives 1 << (23 - p): 7
    // gives bit 16 and 23 gives bit 0.
    EXPECT_EQ(DPIPixelsOutput::DPIValue(7), 0x010000);
    EXPECT_EQ(DPIPixelsOutput::GetDPIPinBitPosition("P1-38"), 23);
    EXPECT_EQ(DPIPixelsOutput::DPIValue(23), 0x000001);
    // A pin without a DPI line and a name that is not a header pin both give -1.
    EXPECT_EQ(DPIPixelsOutput::GetDPIPinBitPosition("P1-1"), -1);
    EXPECT_EQ(DPIPixelsOutput::GetDPIPinBitPosition("GPIO4"), -1);
}

// Where the display's frame rate must change, the output asks the local web interface (a fake one on 127.0.0.1:80,
// in a network namespace of the test's own) to store the rate and to flag a reboot.
TEST_F(DPIPixels, GeometryCheck) {
    // Needs the right to create a network namespace. The new one starts with its loopback
    // interface down, so it is brought up next, and the server is made last so that its socket
    // belongs to this namespace.
    ASSERT_EQ(unshare(CLONE_NEWNET), 0);
    ASSERT_EQ(system("ip link set lo up"), 0);
    RecordingServer web(80);
    struct Case {
        int width, height, longest;
        bool ok;
        const char* warning;
        const char* fps; // asked of the web interface, with a reboot
    };
    // The small display takes 2400 rows at 40 fps and the large one 4800 at 20 fps. A large
    // display with short strings is still usable, so 2400 rows pass while the faster rate is asked
    // for. At 100 lines the height is the limit: 15 rows a line make 1500. The 640-wide display is
    // refused, and a null warning means that no text is checked.
    const Case cases[] = {
        {362, 162, 2400, true, nullptr, nullptr},
        {362, 162, 2401, false,
         " Framebuffer configured for 40fps but channel count 2401 is too high.  Reboot is required.", "20"},
        {1084, 324, 2400, true, nullptr, "40"},
        {1084, 324, 2401, true, nullptr, nullptr},
        {1084, 324, 4800, true, nullptr, nullptr},
        {1084, 324, 4801, false, " Framebuffer configured for 20fps but channel count 4801 is too high.", nullptr},
        {640, 162, 10, false, nullptr, nullptr},
        {362, 100, 1500, true, nullptr, nullptr},
        {362, 100, 1501, false, " Framebuffer height 100 cannot hold channel count 1501.", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + std::to_string(c.longest));
        // Each case must see its own requests only, as one server answers them all.
        web.ClearRequests();
        DPIPixelsOutput out(0, 0);
        // Init is skipped: the check gets just a width, a height and a longest string.
        out.fb = std::make_unique<FrameBuffer>();
        out.fb->width = c.width;
        out.fb->height = c.height;
        out.longestString = c.longest;
        EXPECT_EQ(out.FrameBufferIsConfigured(), c.ok);
        if (c.warning) {
            EXPECT_TRUE(hasWarning(c.warning));
        }
        std::vector<std::string> asked;
        for (const Json::Value& r : web.Requests())
            asked.push_back(r["method"].asString() + " " + r["path"].asString() + " " + r["body"].asString());
        std::vector<std::string> want;
        if (c.fps)
            want = {std::string("PUT /api/settings/DPI_FPS ") + c.fps, "PUT /api/settings/rebootFlag 1"};
        // Compares the whole list, so an unwanted request fails a case too, and the rate has to be
        // stored before the reboot is flagged.
        EXPECT_EQ(asked, want);
    }
}

TEST_F(DPIPixels, PortsDecodeFromTheShownPage) {
    writeCape(capeOf(5));
    addDisplay(362, 162);
    ASSERT_TRUE(init(LoadJsonFromString(R"([
        {"portNumber":0,"virtualStrings":[{"pixelCount":5,"startChannel":0,"brightness":100,"gamma":1}]},
        {"portNumber":1,"differentialType":2,
         "virtualStrings":[{"pixelCount":3,"startChannel":100,"brightness":100,"gamma":1}],
         "virtualStringsB":[{"pixelCount":2,"startChannel":200,"brightness":100,"gamma":1}]},
        {"portNumber":2,"virtualStrings":[{"pixelCount":3,"nullNodes":2,"startChannel":300,"colorOrder":"GRB",
         "brightness":50,"gamma":2.2}]},
        {"portNumber":3,"virtualStrings":[{"pixelCount":0}]},
        {"portNumber":4,"virtualStrings":[{"pixelCount":0}]},
        {"portNumber":5,"virtualStrings":[{"pixelCount":9}]}
    ])")));
    // Ports 3 and 4 are empty and port 5 has no pin on this cape, so the count ends after port 2.
    EXPECT_EQ(output->stringCount, 3);
    // Port 1 is the longest: 9 bytes for its 3 pixels and 6 for the 2 pixels of the second list,
    // with 36 and 72 more rows around them, 123 in all. At 15 rows a line that takes 9 lines,
    // hence the 135 rows read below.
    EXPECT_EQ(output->longestString, 36 + 9 + 72 + 6);
    EXPECT_TRUE(output->windowsPresent);
    // Read on to the end of the last line (9 lines of 15 rows): the rows past the strings hold no data and no window.
    const int rows = 135;
    auto ports = decodeFrame({"0:3:" + std::to_string(rows) + ":0"});
    ASSERT_EQ(ports.size(), 3u);
    for (int p = 0; p < 3; p++)
        EXPECT_EQ(ports[p], expected(p, rows)) << "port " << p;
    // The next frame goes to another page and decodes the same.
    EXPECT_EQ(decodeFrame({"0:3:" + std::to_string(rows) + ":0"})[1], expected(1, rows));
}

TEST_F(DPIPixels, WideSlowModeCarriesLongStrings) {
    writeCape(capeOf(2));
    addDisplay(1084, 324);
    ASSERT_TRUE(init(LoadJsonFromString(R"([
        {"portNumber":0,"virtualStrings":[{"pixelCount":1600,"startChannel":0,"brightness":100,"gamma":1}]},
        {"portNumber":1,"virtualStrings":[{"pixelCount":7,"startChannel":5000,"brightness":100,"gamma":1}]}
    ])")));
    // 1600 pixels of 3 bytes are 4800 rows, the most this display takes. Port 1 has only 21 bytes,
    // so nearly all its rows must read as zero.
    EXPECT_EQ(output->slotPixels, 3);
    EXPECT_EQ(output->longestString, 4800);
    auto ports = decodeFrame({"0:2:4800:0"});
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0], expected(0, 4800));
    EXPECT_EQ(ports[1], expected(1, 4800));
}

TEST_F(DPIPixels, LatchBanksTakeTheirRowsInTurn) {
    // 21 lines for data, three for the latches; ports 21-41 share lines 0-20, ports 42-45 lines 0-3.
    Json::Value cape = capeOf(21);
    for (int i = 21; i < 46; i++)
        cape["outputs"][i]["sharedOutput"] = i < 42 ? i - 21 : i - 42;
    cape["latches"] = LoadJsonFromString(R"(["P1-18","P1-22","P1-37"])");
    writeCape(cape);
    addDisplay(362, 162);
    Json::Value outputs;
    // Every port starts out empty; the four calls of string below fill one or two ports in each
    // bank.
    for (int i = 0; i < 46; i++)
        outputs[i]["virtualStrings"][0]["pixelCount"] = 0;
    auto string = [&](int port, int pixels, int start) {
        // Colour order "W" makes one byte a pixel, so pixel counts and rows are the same numbers
        // here.
        outputs[port]["virtualStrings"] = LoadJsonFromString(R"([{"colorOrder":"W","brightness":100,"gamma":1}])");
        outputs[port]["virtualStrings"][0]["pixelCount"] = pixels;
        outputs[port]["virtualStrings"][0]["startChannel"] = start;
    };
    string(0, 100, 0);
    string(3, 20, 500);
    string(21, 80, 1000);
    string(43, 50, 2000);
    ASSERT_TRUE(init(outputs));
    EXPECT_EQ(output->firstStringInBank1, 21);
    EXPECT_EQ(output->firstStringInBank2, 42);
    // The last port with pixels is 43, so ports 44 and 45 drop out and the third bank is left with
    // two ports.
    EXPECT_EQ(output->stringCount, 44);
    // The first two banks get one row more than their longest string and the last gets none: 101 +
    // 81 + 50 = 232.
    EXPECT_EQ(output->longestStringBank0, 101);
    EXPECT_EQ(output->longestStringBank1, 81);
    EXPECT_EQ(output->longestStringBank2, 50);
    EXPECT_EQ(output->longestString, 232);
    char latches[3][64];
    snprintf(latches[0], 64, "0:21:101:%x", output->LatchPinAMask);
    snprintf(latches[1], 64, "21:21:81:%x", output->LatchPinBMask);
    snprintf(latches[2], 64, "42:2:50:%x", output->LatchPinCMask);
    EXPECT_EQ(output->LatchPinAMask, DPIPixelsOutput::DPIValue(19));
    auto ports = decodeFrame({latches[0], latches[1], latches[2]});
    ASSERT_EQ(ports.size(), 44u);
    // Each port is read over its own bank's rows only, so port 3 with 20 pixels shows 81 zero rows
    // after its data.
    for (int p = 0; p < 44; p++)
        EXPECT_EQ(ports[p], expected(p, p < 21 ? 101 : p < 42 ? 81 : 50)) << "port " << p;
}

TEST_F(DPIPixels, PortNumberTestLightsOneMorePixelPerPort) {
    writeCape(capeOf(4));
    addDisplay(362, 162);
    Json::Value outputs;
    for (int i = 0; i < 4; i++) {
        outputs[i] = LoadJsonFromString(R"({"virtualStrings":[{"pixelCount":6,"brightness":100,"gamma":1}]})");
        outputs[i]["portNumber"] = i;
    }
    ASSERT_TRUE(init(outputs));
    // Set before the frame is drawn, since the test pattern shows in the next PrepData and
    // SendData.
    output->OverlayTestData(channels.data(), 1, 0, 1);
    auto ports = decodeFrame({"0:4:18:0"});
    ASSERT_EQ(ports.size(), 4u);
    for (int p = 0; p < 4; p++) {
        std::string want;
        for (int px = 0; px < 6; px++)
            want += px <= p ? "ff ff ff " : "00 ff 00 ";
        want.pop_back();
        EXPECT_EQ(ports[p].first, want) << p;
    }
    // An unknown type draws the normal frame.
    output->OverlayTestData(channels.data(), 1, 0, 8);
    EXPECT_EQ(decodeFrame({"0:4:18:0"})[2], expected(2, 18));
}

TEST_F(DPIPixels, FailuresRefuseInit) {
    auto outputsOf = [](int ports, int pixels) {
        Json::Value outputs(Json::arrayValue);
        for (int i = 0; i < ports; i++)
            outputs[i]["virtualStrings"][0]["pixelCount"] = pixels;
        return outputs;
    };
    auto latched = [](Json::Value cape) {
        cape["latches"] = LoadJsonFromString(R"(["P1-18","P1-22","P1-37"])");
        return cape;
    };
    // Ports 21-41 share the lines of ports 0-20; the ports after them have no line and stay in the second bank.
    auto secondBankOf = [&](int ports) {
        Json::Value cape = latched(capeOf(21));
        for (int i = 21; i < 21 + ports; i++) {
            cape["outputs"][i] = Json::objectValue;
            if (i < 42)
                cape["outputs"][i]["sharedOutput"] = i - 21;
        }
        return cape;
    };
    Json::Value ownLineAt25 = capeOf(24), sharedAt25 = capeOf(24), lineless25th = latched(capeOf(24));
    ownLineAt25["outputs"][24]["pin"] = "P1-7";
    sharedAt25["outputs"][24]["sharedOutput"] = 0;
    lineless25th["outputs"][24] = Json::objectValue;
    struct Case {
        const char* what;
        Json::Value cape; // null: no pin configuration
        Json::Value outputs;
        int height;          // of the 362-wide display; 0: it cannot be opened
        const char* warning; // null: accepted
    };
    const char* const MORE_THAN_24 = "DPIPixels: more than 24 ports share the data lines in one bank";
    // The two accepted cases sit right at the limit of 24 ports in a bank. In the height case 501
    // pixels of 3 bytes need 1503 rows, 3 more than 100 lines hold.
    const Case cases[] = {
        {"no pin configuration", Json::Value(), outputsOf(0, 1), 162,
         "DPIPixels: Could not read pin configuration for DPIPixels"},
        {"a line of its own past line 24", ownLineAt25, outputsOf(25, 1), 162,
         "DPIPixels: port 25 cannot have a data line of its own"},
        {"24 ports without latches", capeOf(24), outputsOf(24, 1), 162, nullptr},
        {"25 ports without latches", sharedAt25, outputsOf(25, 1), 162, MORE_THAN_24},
        {"25 ports in the first latch bank", lineless25th, outputsOf(25, 1), 162, MORE_THAN_24},
        {"25 ports in the second latch bank", secondBankOf(25), outputsOf(46, 1), 162, MORE_THAN_24},
        {"24 ports in the second latch bank", secondBankOf(24), outputsOf(45, 1), 162, nullptr},
        {"an invalid port", capeOf(2), outputsOf(2, -1), 162, "Invalid PixelString Config: vs.pixelCount < 0"},
        {"1503 rows on 100 lines", capeOf(2), outputsOf(2, 501), 100,
         "DPIPixels: FrameBuffer fb1 is not configured for DPI Pixels"},
        {"no frame buffer", capeOf(2), outputsOf(1, 1), 0, "DPIPixels: Could not open FrameBuffer device for fb1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder outlives each test, so a cape file from an earlier one has to be deleted to
        // get the case without a pin configuration.
        if (c.cape.isNull())
            fs::remove(root() + "/opt/qlx/capes/pi/strings/DPIPixels.json");
        else
            writeCape(c.cape);
        if (c.height)
            addDisplay(362, c.height);
        else
            dev.failNext("open /dev/fb1");
        EXPECT_EQ(init(c.outputs), c.warning == nullptr);
        if (c.warning) {
            EXPECT_TRUE(hasWarning(c.warning));
            // Several cases expect the same text. Left in the set, it would let the next of them
            // pass without raising it.
            WarningHolder::RemoveWarning(c.warning);
        }
        // Frees this case's frame buffer before the next case changes the display.
        output.reset();
    }
}

} // namespace
