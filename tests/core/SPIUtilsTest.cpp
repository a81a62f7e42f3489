/*
 * Tests SPIUtils ports without SPI hardware by putting a fake chip behind them as the backend,
 * which records opens, closes and frames. The backend is a global setting, so it must be in place
 * before a port is constructed and stay until that port is destroyed.
 */
#include <gtest/gtest.h>

#include "FakeMCP23S17.h"
#include "SPIUtils.h"
#include "TestSupport.h"
#include "common.h"

namespace {

// Resets the backend even when an ASSERT leaves the test early. Declare it after the fake, so that
// it is destroyed first and no pointer to a dead fake remains.
class BackendScope {
public:
    explicit BackendScope(SPIBackend* b) { SPIUtils::SetBackend(b); }
    ~BackendScope() { SPIUtils::SetBackend(nullptr); }
};

} // namespace

TEST(SPIUtils, PortWithoutSpidevDoesNotOpen) {
    if (FileExists("/dev/spidev0.1"))
        GTEST_SKIP() << "this machine has spidev0.1";
    SPIUtils port(1, 1000000);
    EXPECT_EQ(port.getFD(), -1);
    EXPECT_FALSE(port.isOk());
    uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(port.xfer(bytes, nullptr, 3), -1);
}

TEST(SPIUtils, TransfersGoThroughTheBackend) {
    FakeMCP23S17 chip(FakeMCP23S17::Bus::ChipPresent);
    BackendScope scope(&chip);
    {
        // The inner block ends the port's life, and with it closes the port, before the counts are
        // checked.
        SPIUtils port(0, 4000000);
        ASSERT_TRUE(port.isOk());
        chip.registers[0x0C] = 0x5A;
        uint8_t frame[3] = {0x41, 0x0C, 0x00};
        // Sent and received in the same buffer: the register's value replaces the third byte.
        EXPECT_EQ(port.xfer(frame, frame, 3), 3);
        EXPECT_EQ(frame[2], 0x5A);
        EXPECT_EQ(port.xfer(frame, frame, 2), -1); // the chip answers three-byte frames only
        EXPECT_EQ(chip.closes, 0);
    }
    EXPECT_EQ(chip.opens, (std::vector<std::pair<int, int>>{{0, 4000000}}));
    // The frame is recorded as it was sent, with 0x00 last, and the refused two-byte transfer
    // leaves no entry.
    EXPECT_EQ(chip.frames, (std::vector<FakeMCP23S17::Frame>{{0x41, 0x0C, 0x00}}));
    EXPECT_EQ(chip.closes, 1);
}

TEST(SPIUtils, FailedOpenIsNeitherUsedNorClosed) {
    FakeMCP23S17 none(FakeMCP23S17::Bus::NoPort);
    BackendScope scope(&none);
    {
        SPIUtils port(0, 1000000);
        EXPECT_EQ(port.getFD(), -1);
        uint8_t bytes[3] = {0x41, 0, 0};
        EXPECT_EQ(port.xfer(bytes, bytes, 3), -1);
    }
    EXPECT_TRUE(none.frames.empty());
    EXPECT_EQ(none.closes, 0);
}

TEST(SPIUtils, SpidevBufferSizeIsTheModulesParameter) {
    TempDir dir;
    const std::string file = dir.path() + "/bufsiz";
    for (const auto& [text, size] : std::vector<std::pair<std::string, int>>{
             {"65536\n", 65536}, {"4096\n", 4096}, {"0\n", 4096}, {"junk\n", 4096}, {"", 4096}}) {
        // Zero, text that is no number and an empty file all give 4096, the same as a missing
        // file.
        WriteWholeFile(file, text);
        EXPECT_EQ(SPIUtils::SpidevBufferSize(file), size) << text;
    }
    EXPECT_EQ(SPIUtils::SpidevBufferSize(dir.path() + "/missing"), 4096);
}
