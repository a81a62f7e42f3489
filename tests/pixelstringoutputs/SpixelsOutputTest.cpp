#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "PixelStringBoard.h"
#include "channeloutput/GPIORegisterBlock.h"
#include "channeloutput/SpixelsOutput.h"

namespace {

constexpr int CLOCK_GPIO = 27;
// Byte offset of the GPIO registers within the gpiomem file. SetUp makes the file one 4096-byte
// page longer than this, so the whole block has backing.
constexpr std::uintmax_t GPIO_BLOCK = 0x200000;

// Follows the levels the register stores give the pins and reads every data pin's bit at each rising clock edge,
// as a strip would.
class StripBus : public GPIOStoreRecorder {
public:
    // The recorder is one global slot, so two buses must not be alive at once. The destructor
    // empties it, or later stores would reach a destroyed object.
    StripBus() { GPIORegisterBlock::SetRecorder(this); }
    ~StripBus() override { GPIORegisterBlock::SetRecorder(nullptr); }

    // Sampling comes before the new bits are applied, so a data pin must have been raised by an
    // earlier store than the clock: raised in the same store, it still reads as its old level.
    // Setting a clock that is already high is no edge.
    void set(uint32_t bits) override {
        if ((bits & CLOCK) && !(level & CLOCK)) {
            risingEdges++;
            // Each edge adds one sample for all 32 pins, so every list in bitsOn is as long as
            // risingEdges.
            for (int gpio = 0; gpio < 32; gpio++)
                bitsOn[gpio].push_back((level >> gpio) & 1);
        }
        level |= bits;
    }
    void clear(uint32_t bits) override { level &= ~bits; }

    // The bytes clocked in on a data pin, most significant bit first.
    std::vector<uint8_t> bytesOn(int gpio) const {
        // Throws std::out_of_range when no edge was seen. Bits left over after the last full group
        // of eight are dropped.
        std::vector<uint8_t> bytes;
        const std::vector<int>& bits = bitsOn.at(gpio);
        for (size_t i = 0; i + 8 <= bits.size(); i += 8) {
            // The first sample ends up highest: 1,0,0,0,0,0,0,1 gives 0x81.
            uint8_t b = 0;
            for (size_t k = 0; k < 8; k++)
                b = static_cast<uint8_t>(b << 1 | bits[i + k]);
            bytes.push_back(b);
        }
        return bytes;
    }

    static constexpr uint32_t CLOCK = 1u << CLOCK_GPIO;
    uint32_t level = 0;
    int risingEdges = 0;
    std::map<int, std::vector<int>> bitsOn;
};

// What each protocol puts on the wire for RGB pixel bytes.
std::vector<uint8_t> wire(const std::string& protocol, const std::vector<uint8_t>& rgb) {
    const size_t n = rgb.size() / 3;
    std::vector<uint8_t> out;
    // These two protocols open with a start frame of 32 zero bits.
    if (protocol == "apa102" || protocol == "lpd6803")
        out.assign(4, 0);
    for (size_t p = 0; p < n; p++) {
        const uint8_t r = rgb[3 * p], g = rgb[3 * p + 1], b = rgb[3 * p + 2];
        if (protocol == "ws2801") {
            out.insert(out.end(), {r, g, b});
        } else if (protocol == "apa102") {
            // The header byte is three marker bits and a 5-bit brightness at its full 31; the
            // colors follow as blue, green, red.
            out.insert(out.end(), {0xFF, b, g, r});
        } else if (protocol == "lpd6803") {
            // Five bits per color below a set top bit, high byte first. For example r=255, g=128,
            // b=8 gives 0x8000 | 31<<10 | 16<<5 | 1 = 0xFE01.
            const int v = 0x8000 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
            out.insert(out.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
        } else {
            // Green goes first, and each color loses its lowest bit to make room for the set top
            // bit: 255 becomes 0xFF, while 1 becomes 0x80.
            out.insert(out.end(), {static_cast<uint8_t>(0x80 | g >> 1), static_cast<uint8_t>(0x80 | r >> 1),
                                   static_cast<uint8_t>(0x80 | b >> 1)});
        }
    }
    // Zero bytes after the pixels, rounded up by string length. 100 apa102 pixels need max(4,
    // 115/16) = 7, 5 lpd6803 pixels 12/8 = 1, and 40 lpd8806 pixels 71/32 = 2.
    const size_t trailer = protocol == "apa102"    ? std::max<size_t>(4, (n + 15) / 16)
                           : protocol == "lpd6803" ? (n + 7) / 8
                           : protocol == "lpd8806" ? (n + 31) / 32
                                                   : 0;
    out.insert(out.end(), trailer, 0);
    return out;
}

class Spixels : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(piBoard().root.path() + "/dev");
        // Truncating and then growing the file fills it with zeros, so every pin starts at
        // function 0 whatever the previous test wrote.
        std::ofstream(gpiomem(), std::ios::binary | std::ios::trunc);
        std::filesystem::resize_file(gpiomem(), GPIO_BLOCK + 4096);
    }
    void TearDown() override {
        // A test that never calls init() has no output. After a failed init() there is one, so
        // Close() must also cope with an output that did not initialize.
        if (output)
            output->Close();
        output.reset();
        std::filesystem::remove(gpiomem());
    }
    static std::string gpiomem() { return piBoard().root.path() + "/dev/gpiomem"; }
    // The function code the register file holds for a pin.
    static int functionOf(int gpio) {
        // Ten pins share a 32-bit word, three bits each: pin 27 is in word 2 (byte 8 of the block)
        // at shift 21. An unreadable file leaves word at 0 and so reads as function 0.
        std::ifstream file(gpiomem(), std::ios::binary);
        file.seekg(static_cast<std::streamoff>(GPIO_BLOCK + 4 * (gpio / 10)));
        uint32_t word = 0;
        file.read(reinterpret_cast<char*>(&word), 4);
        return (word >> (gpio % 10) * 3) & 7;
    }
    static Json::Value strip(int start, int pixels, int port, const std::string& protocol,
                             const std::string& colorOrder = "RGB") {
        Json::Value s = portConfig(start, pixels, colorOrder, port);
        s["protocol"] = protocol;
        return s;
    }
    bool init(const std::vector<Json::Value>& strips) {
        output = std::make_unique<SpixelsOutput>(0, 1000);
        Json::Value config;
        config["outputs"] = Json::Value(Json::arrayValue);
        for (const Json::Value& s : strips)
            config["outputs"].append(s);
        return output->Init(config) == 1;
    }
    void send(StripBus& bus) {
        output->PrepData(channelBuffer().data());
        output->RawSendData(channelBuffer().data());
        EXPECT_EQ(bus.level & StripBus::CLOCK, 0u) << "the clock rests low, so the strips latch";
    }

    std::unique_ptr<SpixelsOutput> output;
};

TEST_F(Spixels, StripsClockTheirProtocolOnTheirDataPinsTogether) {
    // Protocol names come in mixed case here and must still match. Port 16 is past the connector
    // table, for which DataGPIO gives 0, so its strip is expected on pin 0.
    ASSERT_TRUE(init({strip(0, 100, 3, "APA102"), strip(400, 5, 16, "lpd6803", "GRB"), strip(500, 0, 1, "WS2801"),
                      strip(600, 4, 0, "Ws2801", "BGR"), strip(700, 40, 15, "LPD8806")}));
    // The string of no pixels is dropped: no strip and no channel range.
    ASSERT_EQ(output->strips.size(), 4u);
    for (int gpio : {CLOCK_GPIO, 5, 0, 18, 20})
        EXPECT_EQ(functionOf(gpio), 1) << gpio;
    EXPECT_EQ(functionOf(23), 0) << "port 1's string had no pixels";

    StripBus bus;
    send(bus);
    const struct {
        int gpio;
        std::vector<uint8_t> bytes;
    } expected[] = {{5, wire("apa102", stringBytes(0, 100))},
                    {0, wire("lpd6803", stringBytes(400, 5, "GRB"))},
                    {18, wire("ws2801", stringBytes(600, 4, "BGR"))},
                    {20, wire("lpd8806", stringBytes(700, 40))}};
    size_t longest = 0;
    for (const auto& e : expected)
        longest = std::max(longest, e.bytes.size());
    // All strips share the clock, so the longest one sets the edge count: 4 + 400 + 7 = 411 bytes
    // for the apa102 string, or 3288 edges.
    EXPECT_EQ(bus.risingEdges, static_cast<int>(8 * longest));
    for (const auto& e : expected) {
        // A strip whose data has ended must see zeros until the longest is done; the 15 lpd6803
        // bytes are followed by 396 zero bytes.
        std::vector<uint8_t> padded = e.bytes;
        padded.resize(longest, 0);
        EXPECT_EQ(bus.bytesOn(e.gpio), padded) << e.gpio;
    }

    std::vector<std::pair<int, int>> ranges;
    output->GetRequiredChannelRanges([&](int first, int last) { ranges.emplace_back(first, last); });
    // Both ends are inclusive: 5 pixels from channel 400 take 15 channels, 400 to 414.
    EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{0, 299}, {400, 414}, {600, 611}, {700, 819}}));
}

TEST_F(Spixels, ConnectorTable) {
    const int gpios[] = {18, 23, 22, 5, 12, 16, 19, 21, 4, 17, 24, 25, 6, 13, 26, 20};
    for (int port = 0; port < 16; port++)
        EXPECT_EQ(SpixelsOutput::DataGPIO(port), gpios[port]);
    EXPECT_EQ(SpixelsOutput::DataGPIO(16), 0);
    EXPECT_EQ(SpixelsOutput::DataGPIO(-1), 0);
}

TEST_F(Spixels, BrightnessAndGammaComeFromTheStringsTables) {
    Json::Value dim = strip(0, 3, 2, "ws2801");
    dim["virtualStrings"][0]["brightness"] = 50;
    ASSERT_TRUE(init({dim}));
    StripBus bus;
    send(bus);
    const std::vector<uint8_t> full = stringBytes(0, 3);
    std::vector<uint8_t> scaled;
    // The expected bytes go through the string's own table, so the test does not depend on the
    // shape of the curve. The last check makes sure that the table changes something at all.
    for (uint8_t v : full)
        scaled.push_back(output->strings[0]->virtualStrings[0].brightnessMap[v]);
    EXPECT_EQ(bus.bytesOn(22), scaled);
    EXPECT_NE(scaled, full);
}

// A string of four-byte pixels holds 10 × 4 / 3 = 13 whole RGB groups and a single byte: only the 13 are sent.
TEST_F(Spixels, OnlyWholePixelsAreSent) {
    ASSERT_TRUE(init({strip(0, 10, 4, "ws2801", "RGBW")}));
    ASSERT_EQ(output->strings[0]->channelCount, 40);
    StripBus bus;
    send(bus);
    // The expected bytes come from the string itself, since wire() takes three-byte pixels; the
    // fortieth byte is left out.
    const uint8_t* bytes = output->strings[0]->prepareOutput(channelBuffer().data());
    EXPECT_EQ(bus.bytesOn(12), std::vector<uint8_t>(bytes, bytes + 39));
}

TEST_F(Spixels, UnknownProtocolOrInvalidStringFails) {
    EXPECT_FALSE(init({strip(0, 10, 0, "ws2811")}));
    Json::Value invalid = strip(0, 10, 0, "apa102");
    invalid["virtualStrings"][0]["pixelCount"] = 5000;
    // One invalid string fails the whole output, even though the string before it is valid.
    EXPECT_FALSE(init({strip(0, 10, 0, "apa102"), invalid}));
}

// Off a Pi there is no register block: the output refuses rather than clock nothing.
TEST_F(Spixels, WithoutTheGPIORegistersItRefuses) {
    // Takes away the file SetUp made. TearDown removes it again, which is harmless because
    // removing a missing path just returns false.
    std::filesystem::remove(gpiomem());
    clearWarnings();
    EXPECT_FALSE(init({strip(0, 10, 0, "apa102")}));
    EXPECT_TRUE(hasWarning("Spixels: the GPIO registers (/dev/gpiomem) could not be mapped; is this a Raspberry Pi?"));
}

} // namespace
