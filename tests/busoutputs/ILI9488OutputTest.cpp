/*
 * Checks the parallel display output by decoding the bus from its GPIO stores. A plain file under
 * the board's root stands in for the register device, and the decoder, installed as the recorder,
 * turns stores back into command and data bytes. A test runs Init, compares the set-up bytes, then
 * draws frames through frameBytes. The file must exist before Init, while the decoder is in place
 * before SetUp runs because it is a fixture member.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "BusBoard.h"
#include "Warnings.h"
#include "channeloutput/ILI9488Output.h"

namespace {

// Offset of the GPIO registers within the register file; SetUp makes the file one 4096-byte page
// longer than this.
constexpr size_t GPIO_BLOCK = 0x200000;
constexpr uint32_t WR = 1u << 17;
constexpr uint32_t DC = 1u << 18;

// Follows the pin levels through the set and clear stores and, at each rising edge of WR, reads the bus back
// through the pin map as (D/C, byte).
class BusDecoder : public GPIOStoreRecorder {
public:
    BusDecoder() { GPIORegisterBlock::SetRecorder(this); }
    ~BusDecoder() override { GPIORegisterBlock::SetRecorder(nullptr); }

    void set(uint32_t bits) override {
        stores.emplace_back('S', bits);
        // Only a change from low to high counts; setting WR while it is already high adds no byte.
        // The level from before this store is needed for that test, so it is updated afterwards.
        if ((bits & WR) && !(level & WR))
            latch(level | bits);
        level |= bits;
    }
    void clear(uint32_t bits) override {
        stores.emplace_back('C', bits);
        level &= ~bits;
    }

    std::vector<std::pair<bool, uint8_t>> bytes;
    std::vector<std::pair<char, uint32_t>> stores;
    uint32_t level = 0;

private:
    void latch(uint32_t pins) {
        uint8_t byte = 0;
        // DATA_PINS[n] carries bit n, and the pins need not be in numeric order.
        for (int n = 0; n < 8; n++) {
            if (pins & (1u << ILI9488Output::DATA_PINS[n]))
                byte |= (uint8_t)(1 << n);
        }
        bytes.emplace_back((pins & DC) != 0, byte);
    }
};

using BusBytes = std::vector<std::pair<bool, uint8_t>>;

void command(BusBytes& out, uint8_t c, std::initializer_list<uint8_t> data = {}) {
    // D/C is low for the command byte and high for the bytes that belong to it.
    out.emplace_back(false, c);
    for (uint8_t d : data)
        out.emplace_back(true, d);
}

BusBytes setUpSequence(uint8_t pixelFormat) {
    BusBytes s;
    command(s, 0x11);
    command(s, 0x36, {0x88});
    command(s, 0xE0, {0x00, 0x04, 0x0E, 0x08, 0x17, 0x0A, 0x40, 0x79, 0x4D, 0x07, 0x0E, 0x0A, 0x1A, 0x1D, 0x0F});
    command(s, 0xE1, {0x00, 0x1B, 0x1F, 0x02, 0x10, 0x05, 0x32, 0x34, 0x43, 0x02, 0x0A, 0x09, 0x33, 0x37, 0x0F});
    command(s, 0xB1, {0x00});
    command(s, 0xB0, {0x00});
    command(s, 0x3A, {pixelFormat});
    // The address window is sent twice, with command 0x29 in between. Its ends are high byte
    // first: 0x013F is 319 and 0x01DF is 479.
    for (int pass = 0; pass < 2; pass++) {
        command(s, 0x2A, {0x00, 0x00, 0x01, 0x3F});
        command(s, 0x2B, {0x00, 0x00, 0x01, 0xDF});
        if (pass == 0)
            command(s, 0x29);
    }
    return s;
}

class ILI9488 : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(piWorld().root.path() + "/dev");
        std::ofstream(gpiomem(), std::ios::binary | std::ios::trunc);
        // The added bytes read as zero, so a pin that Init leaves alone shows function 0.
        std::filesystem::resize_file(gpiomem(), GPIO_BLOCK + 4096);
    }
    void TearDown() override { std::filesystem::remove(gpiomem()); }

    static std::string gpiomem() { return piWorld().root.path() + "/dev/gpiomem"; }

    static int functionOf(int gpio) {
        std::ifstream file(gpiomem(), std::ios::binary);
        // Each 32-bit register holds ten pins of three bits: GPIO 17 is in the second word, at bit
        // 21.
        file.seekg(GPIO_BLOCK + 4 * (gpio / 10));
        uint32_t word = 0;
        file.read((char*)&word, 4);
        return (int)((word >> ((gpio % 10) * 3)) & 7);
    }

    // The bus bytes of one frame drawn from the given channels.
    BusBytes frameBytes(ILI9488Output& output, std::vector<unsigned char>& channels) {
        decoder.bytes.clear();
        output.RawSendData(channels.data());
        return decoder.bytes;
    }

    BusDecoder decoder;
};

} // namespace

TEST_F(ILI9488, PinsSetUpAndFullFrame) {
    ILI9488Output output(0, ILI9488Output::CHANNELS);
    ASSERT_EQ(output.Init(ParseJson("{}")), 1);
    for (int gpio : {4, 17, 18, 22, 23, 24, 10, 25, 9, 11, 8, 7})
        EXPECT_EQ(functionOf(gpio), 1) << "GPIO " << gpio;
    EXPECT_EQ(functionOf(5), 0);
    EXPECT_EQ(decoder.stores.front(), (std::pair<char, uint32_t>{'C', 1u << 4}));
    EXPECT_EQ(decoder.bytes, setUpSequence(0x66));

    std::vector<unsigned char> channels(ILI9488Output::CHANNELS);
    // Adding i / 256 keeps the pattern from repeating every 256 channels, so a block sent twice or
    // left out would show.
    for (size_t i = 0; i < channels.size(); i++)
        channels[i] = (uint8_t)(i * 31 + i / 256);
    BusBytes expected;
    command(expected, 0x2C);
    for (unsigned char c : channels)
        expected.emplace_back(true, c);
    // After the pixel data the frame ends with a command byte 0x00.
    command(expected, 0x00);
    EXPECT_EQ(frameBytes(output, channels), expected);

    decoder.stores.clear();
    output.Close();
    EXPECT_EQ(decoder.stores, (std::vector<std::pair<char, uint32_t>>{{'C', 1u << 4}}));
}

TEST_F(ILI9488, SixteenBitPixelsAndByteTable) {
    ILI9488Output output(0, ILI9488Output::CHANNELS);
    ASSERT_EQ(output.Init(ParseJson(R"({"bpp": 16})")), 1);
    EXPECT_EQ(decoder.bytes, setUpSequence(0x55));

    std::vector<unsigned char> channels(ILI9488Output::CHANNELS);
    std::memcpy(channels.data(), "\xFF\xFF\xFF\x08\x04\x08", 6);
    BusBytes bytes = frameBytes(output, channels);
    ASSERT_EQ(bytes.size(), 1 + 2 * (size_t)ILI9488Output::PIXELS + 1);
    // White packs to 0xFFFF. The second pixel keeps 5, 6 and 5 bits: 0x08 >> 3, 0x04 >> 2 and 0x08
    // >> 3 are each 1, so it is 0x0800 | 0x0020 | 0x0001 = 0x0821, sent high byte first.
    EXPECT_EQ(BusBytes(bytes.begin() + 1, bytes.begin() + 5),
              (BusBytes{{true, 0xFF}, {true, 0xFF}, {true, 0x08}, {true, 0x21}}));

    for (auto [byte, gpio] : {std::pair<uint8_t, int>{0x01, 22}, {0x80, 8}}) {
        decoder.stores.clear();
        output.ILI9488_Data(byte);
        // The order matters: D/C first, then WR and all eight data pins low (0x03C00F00 is GPIO 8
        // to 11 and 22 to 25), then the ones of the byte, and WR high last, so that the data is
        // stable at the rising edge.
        EXPECT_EQ(decoder.stores, (std::vector<std::pair<char, uint32_t>>{
                                      {'S', DC}, {'C', 0x03C00F00u | WR}, {'S', 1u << gpio}, {'S', WR}}));
    }
    output.Close();
}

TEST_F(ILI9488, ShortOutputsSendBlackBeyondTheirChannels) {
    for (int bpp : {24, 16}) {
        ILI9488Output output(0, 7);
        Json::Value config;
        config["bpp"] = bpp;
        ASSERT_EQ(output.Init(config), 1);
        std::vector<std::pair<int, int>> ranges;
        output.GetRequiredChannelRanges([&](int a, int b) { ranges.emplace_back(a, b); });
        // The whole display's channels are reported even though the output has just seven.
        EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{0, ILI9488Output::CHANNELS - 1}}));

        // The frame copy is seven channels long; what lies after it must not be read.
        std::vector<unsigned char> channels = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        BusBytes bytes = frameBytes(output, channels);
        size_t lit = 0;
        // Skips the leading 0x2C and the closing 0x00, which are commands and not pixels.
        for (size_t i = 1; i + 1 < bytes.size(); i++)
            lit += bytes[i].second != 0;
        EXPECT_EQ(lit, bpp == 24 ? 7u : 5u) << bpp; // 16-bit: two white pixels and red 0xF8 of the third
        output.Close();
    }
}

TEST_F(ILI9488, MissingRegistersFailInitAndWarn) {
    std::filesystem::remove(gpiomem());
    ILI9488Output output(0, ILI9488Output::CHANNELS);
    EXPECT_EQ(output.Init(ParseJson("{}")), 0);
    bool warned = false;
    for (const std::string& w : WarningHolder::GetWarnings())
        warned |= w.rfind("ILI9488: ", 0) == 0;
    EXPECT_TRUE(warned);
    EXPECT_TRUE(decoder.stores.empty());
    output.Close();
}
