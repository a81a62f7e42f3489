/*
 * Checks three SPI outputs by the transfers that reach a recording port. Each test gives an output
 * its JSON configuration, sends a frame and compares the recorded port, speed and bytes. Outputs
 * may read past their own channels, so some tests use one shared buffer of full size with marked
 * bytes behind its end, where a read too far would show up in the transfer. The record grows
 * across outputs and is cleared between cases.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "BusBoard.h"
#include "Sequence.h"
#include "channeloutput/GenericSPIOutput.h"
#include "channeloutput/MAX7219MatrixOutput.h"
#include "channeloutput/SPIws2801Output.h"

using Bytes = std::vector<uint8_t>;

namespace {

class SPIOutputs : public ::testing::Test {
protected:
    // The board first: making it puts its own SPI backend in place, which the recorder then replaces.
    PinWorld& board = piWorld();
    SPIRecorder port;
};

// A whole channel buffer, so outputs may read as far as the real one lets them.
std::vector<unsigned char>& channelBuffer() {
    // The 16 extra bytes lie beyond the last valid channel. The buffer outlives a test, so each
    // user fills it first.
    static std::vector<unsigned char> buffer(QLXD_MAX_CHANNELS + 16);
    return buffer;
}

// Values wrap to 0 after 255.
Bytes countingFrom(uint8_t first, size_t n) {
    Bytes bytes(n);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

} // namespace

TEST_F(SPIOutputs, GenericSpeedClampsAndPorts) {
    struct Case {
        const char* config;
        int ok;
        std::pair<int, int> open;
    };
    // The speed is given in kHz as a number or text and opened in Hz: 1000 becomes 1000000. The
    // result is held between 32000 and 125000000, even for text too large for an int, while a
    // missing speed is passed on as 0.
    for (Case c : {Case{R"({"device": "spidev0.0", "speed": "1000"})", 1, {0, 1000000}},
                   Case{R"({"device": "spidev0.1", "speed": "10"})", 1, {1, 32000}},
                   Case{R"({"device": "spidev0.0", "speed": 200000})", 1, {0, 125000000}},
                   Case{R"({"device": "spidev0.0", "speed": "99999999999999"})", 1, {0, 125000000}},
                   Case{R"({"device": "spidev0.0"})", 1, {0, 0}}}) {
        port.opens.clear();
        GenericSPIOutput output(0, 4);
        EXPECT_EQ(output.Init(ParseJson(c.config)), c.ok) << c.config;
        EXPECT_EQ(port.opens, (std::vector<std::pair<int, int>>{c.open})) << c.config;
        output.Close();
    }
    port.opens.clear();
    // A path, another chip select, another bus, a missing name and a number are all refused, and
    // the empty list shows that the port is not even opened for them.
    for (const char* config : {R"({"device": "/dev/spidev0.0"})", R"({"device": "spidev0.2"})",
                               R"({"device": "spidev1.0"})", R"({})", R"({"device": 0})"}) {
        GenericSPIOutput output(0, 4);
        EXPECT_EQ(output.Init(ParseJson(config)), 0) << config;
    }
    EXPECT_TRUE(port.opens.empty());

    port.failOpen = true;
    GenericSPIOutput unopened(0, 4);
    EXPECT_EQ(unopened.Init(ParseJson(R"({"device": "spidev0.0"})")), 0);
}

TEST_F(SPIOutputs, GenericSendsTheChannelsAsTheyAre) {
    GenericSPIOutput output(0, 512);
    ASSERT_EQ(output.Init(ParseJson(R"({"device": "spidev0.1", "speed": 4000})")), 1);
    Bytes frame(512);
    for (size_t i = 0; i < frame.size(); i++)
        frame[i] = (uint8_t)(i * 7);
    output.RawSendData(frame.data());
    output.Close();
    ASSERT_EQ(port.transfers.size(), 1u);
    // One transfer holds all 512 channels, in order and unchanged.
    EXPECT_EQ(port.transfers[0].bytes, frame);
}

TEST_F(SPIOutputs, WS2801NormalAndPi36Frames) {
    struct Case {
        const char* config;
        unsigned int channels;
        Bytes expected;
    };
    // With "pi36" set to 1, channels 36 and up go first, then 18 to 35, then 0 to 17; for 48
    // channels that is 12 + 18 + 18 bytes. The values 0 and 2 leave the order as it is.
    const Case cases[] = {
        {R"({"device": "spidev0.0"})", 150, countingFrom(0, 150)},
        {R"({"device": "spidev0.0", "pi36": 2})", 48, countingFrom(0, 48)},
        {R"({"device": "spidev0.0", "pi36": 0})", 48, countingFrom(0, 48)},
        {R"({"device": "spidev0.0", "pi36": 1})", 48,
         concat({countingFrom(36, 12), countingFrom(18, 18), countingFrom(0, 18)})},
        {R"({"device": "spidev0.0", "pi36": 1})", 36, concat({countingFrom(18, 18), countingFrom(0, 18)})},
        // A short output still sends 36 channels, reading past its own range.
        {R"({"device": "spidev0.1", "pi36": 1})", 20, concat({countingFrom(18, 18), countingFrom(0, 18)})},
    };
    // Longer than the widest case, so that the short output can read its 36 channels.
    Bytes frame = countingFrom(0, 200);
    for (const Case& c : cases) {
        port.transfers.clear();
        port.opens.clear();
        SPIws2801Output output(0, c.channels);
        ASSERT_EQ(output.Init(ParseJson(c.config)), 1) << c.config;
        // The speed is fixed at 1 MHz, as no case configures one.
        EXPECT_EQ(port.opens[0].second, 1000000);
        output.RawSendData(frame.data());
        output.Close();
        ASSERT_EQ(port.transfers.size(), 1u);
        EXPECT_EQ(port.transfers[0].bytes, c.expected) << c.config << " " << c.channels;
    }
    SPIws2801Output noPort(0, 10);
    EXPECT_EQ(noPort.Init(ParseJson(R"({"pi36": 1})")), 0);
}

TEST_F(SPIOutputs, WS2801Pi36NeverReadsPastTheChannelBuffer) {
    std::vector<unsigned char>& buffer = channelBuffer();
    // The output has 20 channels up to the very end of the buffer, so the 36 it sends reach 16
    // beyond it, exactly the marked tail.
    const unsigned int start = QLXD_MAX_CHANNELS - 20;
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    SPIws2801Output output(start, 20);
    ASSERT_EQ(output.Init(ParseJson(R"({"device": "spidev0.0", "pi36": 1})")), 1);
    output.RawSendData(buffer.data() + start);
    output.Close();
    ASSERT_EQ(port.transfers.size(), 1u);
    // Channels 18 to 35 go first: two are inside the buffer, the other 16 are sent as 0 and not as
    // the 0xEE stored there. Channels 0 to 17 follow.
    Bytes expected = concat({Bytes(2, 0xEE), Bytes(16, 0), Bytes(18, 0xEE)});
    EXPECT_EQ(port.transfers[0].bytes, expected);

    // It reports every channel it reads: 36 for a short output, cut at the buffer's end.
    std::vector<std::pair<int, int>> ranges;
    output.GetRequiredChannelRanges([&](int a, int b) { ranges.emplace_back(a, b); });
    EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{(int)start, QLXD_MAX_CHANNELS - 1}}));
    SPIws2801Output early(100, 20);
    ASSERT_EQ(early.Init(ParseJson(R"({"device": "spidev0.0", "pi36": 1})")), 1);
    ranges.clear();
    early.GetRequiredChannelRanges([&](int a, int b) { ranges.emplace_back(a, b); });
    // 20 channels from 100 are widened to 36, which ends at 135.
    EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{100, 135}}));
    early.Close();
}

// Adds the expected start-up bytes and a way to skip them when rows are compared.
class MAX7219 : public SPIOutputs {
protected:
    // Set-up of every module: decode, intensity, scan limit, shutdown, display test.
    static Bytes setUp(int panels) {
        Bytes all;
        // Each register is one transfer that repeats the register and value pair once per chained
        // module, since every module takes its own two bytes.
        for (auto [reg, value] : {std::pair<int, int>{0x09, 0}, {0x0A, 0}, {0x0B, 7}, {0x0C, 1}, {0x0F, 0}})
            for (int i = 0; i < panels; i++)
                all.insert(all.end(), {(uint8_t)reg, (uint8_t)value});
        return all;
    }
    std::vector<Bytes> transfersAfterSetUp() const {
        std::vector<Bytes> rows;
        // Set-up is five transfers, one per register. The record must therefore have been cleared
        // before Init, or the wrong ones are skipped.
        for (size_t i = 5; i < port.transfers.size(); i++)
            rows.push_back(port.transfers[i].bytes);
        return rows;
    }
};

TEST_F(MAX7219, SetUpPerModuleAndChipSelectLowAroundEveryTransfer) {
    MAX7219MatrixOutput output(0, 128);
    ASSERT_EQ(output.Init(ParseJson(R"({"panels": 2, "channelsPerPixel": 1})")), 1);
    EXPECT_EQ(port.opens, (std::vector<std::pair<int, int>>{{0, 1000000}}));
    ASSERT_EQ(port.transfers.size(), 5u);
    Bytes sent;
    for (const auto& t : port.transfers)
        sent.insert(sent.end(), t.bytes.begin(), t.bytes.end());
    EXPECT_EQ(sent, setUp(2));
    std::vector<unsigned char> frame(128);
    output.SendData(frame.data());
    // Five for set-up and one for each of the eight rows, however many modules are chained.
    EXPECT_EQ(port.transfers.size(), 13u);
    for (const auto& t : port.transfers)
        EXPECT_FALSE(t.chipSelectHigh);
    // GPIO 8 is the chip select; it has to go high again for the modules to take over the last
    // row.
    EXPECT_EQ(PinCapabilities::getPinByGPIO(8).getValue(), true) << "released after the last transfer";
    output.Close();

    port.failOpen = true;
    MAX7219MatrixOutput unopened(0, 64);
    EXPECT_EQ(unopened.Init(ParseJson(R"({"panels": 1})")), 0);
}

TEST_F(MAX7219, RowsAndModuleOrder) {
    MAX7219MatrixOutput one(0, 64);
    ASSERT_EQ(one.Init(ParseJson(R"({"panels": 1, "channelsPerPixel": 1})")), 1);
    std::vector<unsigned char> frame(64);
    // Any nonzero channel lights its pixel. The first pixel of a row is the high bit, so channel 0
    // gives 0x80 in row register 1 and channel 63 gives 0x01 in register 8.
    frame[0] = 9;
    frame[63] = 1;
    one.SendData(frame.data());
    std::vector<Bytes> rows = transfersAfterSetUp();
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0], (Bytes{0x01, 0x80}));
    for (int r = 1; r < 7; r++)
        EXPECT_EQ(rows[r], (Bytes{(uint8_t)(r + 1), 0x00}));
    EXPECT_EQ(rows[7], (Bytes{0x08, 0x01}));

    // Needed because transfersAfterSetUp counts its five from the start of the record.
    port.transfers.clear();
    MAX7219MatrixOutput two(0, 128);
    ASSERT_EQ(two.Init(ParseJson(R"({"panels": 2, "channelsPerPixel": 1})")), 1);
    std::vector<unsigned char> wide(128);
    wide[1] = 1;  // row 1, chunk 0, second pixel
    wide[15] = 1; // row 1, chunk 1, last pixel
    two.SendData(wide.data());
    // Two modules make a row of 16 pixels. The last chunk is sent first because it is shifted on
    // to the far module: 0x01 for pixel 15, then 0x40 for pixel 1.
    EXPECT_EQ(transfersAfterSetUp()[0], (Bytes{0x01, 0x01, 0x01, 0x40}));
}

TEST_F(MAX7219, ChannelsPerPixelAndOddConfigurations) {
    struct Case {
        const char* config;
        std::vector<int> lit; // channels set to 1
        Bytes row1;
    };
    // One lit channel is enough to light its pixel: with three channels a pixel, channel 4 belongs
    // to pixel 1, which is 0x40. The 256 zeros of the last case merely give the size; the loop
    // fills in the real bytes.
    const Case cases[] = {
        {R"({"panels": 1, "channelsPerPixel": 3})", {4}, {0x01, 0x40}},    // green of pixel 1
        {R"({"panels": 1, "channelsPerPixel": 3})", {2}, {0x01, 0x80}},    // blue of pixel 0
        {R"({"panels": 1})", {0}, {0x01, 0x80}},                           // absent: one channel a pixel
        {R"({"panels": 1, "channelsPerPixel": 2})", {0}, {0x01, 0x80}},    // pixel 0 is channels 0 and 1
        {R"({"channelsPerPixel": 1})", {0}, {}},                           // no modules: empty transfers
        {R"({"panels": 500, "channelsPerPixel": 1})", {0}, Bytes(256, 0)}, // at most 128 modules
    };
    for (const Case& c : cases) {
        port.transfers.clear();
        MAX7219MatrixOutput output(0, 64);
        ASSERT_EQ(output.Init(ParseJson(c.config)), 1);
        // Room for 128 modules of 64 pixels with three channels each, more than these cases can
        // read.
        std::vector<unsigned char> frame(64 * 3 * 128);
        for (int ch : c.lit)
            frame[ch] = 1;
        output.SendData(frame.data());
        std::vector<Bytes> rows = transfersAfterSetUp();
        ASSERT_EQ(rows.size(), 8u) << c.config;
        Bytes expected = c.row1;
        // 128 modules take two bytes each: row register 1 at every even index, and the lit first
        // pixel in the very last byte, as the first module is sent last.
        if (expected.size() == 256) {
            for (size_t i = 0; i < 256; i += 2)
                expected[i] = 1;
            expected[255] = 0x80;
        }
        EXPECT_EQ(rows[0], expected) << c.config;
    }

    std::vector<std::pair<int, int>> ranges;
    MAX7219MatrixOutput output(1000, 64);
    output.GetRequiredChannelRanges([&](int a, int b) { ranges.emplace_back(a, b); });
    EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{1000, 1063}}));
}

TEST_F(MAX7219, ReadsOnlyItsOwnChannelsUpToTheBufferEnd) {
    std::vector<unsigned char>& buffer = channelBuffer();
    std::fill(buffer.begin(), buffer.end(), 0);
    // Eight channels remain before the buffer's end, though 128 modules with three channels a
    // pixel would need 24576. The tail is filled with ones, so reading it would light pixels.
    const unsigned int start = QLXD_MAX_CHANNELS - 8;
    buffer[start + 7] = 1;
    std::fill(buffer.begin() + QLXD_MAX_CHANNELS, buffer.end(), 1);
    MAX7219MatrixOutput output(start, 8);
    ASSERT_EQ(output.Init(ParseJson(R"({"panels": 128, "channelsPerPixel": 3})")), 1);
    output.SendData(buffer.data() + start);
    std::vector<Bytes> rows = transfersAfterSetUp();
    ASSERT_EQ(rows.size(), 8u);
    // Pixels 0 to 2 read channels 0 to 8; only channel 7 (pixel 2) is inside the buffer and lit.
    EXPECT_EQ(rows[0][255], 0x20);
    for (const Bytes& row : rows) {
        // Odd indexes hold the pixel bytes; the bound stops before 255, the one that is lit in the
        // first row.
        for (size_t i = 1; i + 1 < row.size(); i += 2)
            EXPECT_EQ(row[i], 0);
    }
}
