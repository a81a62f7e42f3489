/*
 * Runs the MAX7219 output on a board that has no GPIO 8 and records the SPI transfers. Init must
 * still succeed, with a warning and a log line, and the setup and picture bytes must go out
 * unchanged in order.
 */
#include <gtest/gtest.h>

#include "OtherBoard.h"
#include "SPIRecorder.h"
#include "TestSupport.h"
#include "Warnings.h"
#include "channeloutput/MAX7219MatrixOutput.h"
#include "common.h"
#include "pins/PinCapabilities.h"

// On a board without GPIO 8 the matrix still runs: the SPI port's own chip select frames the transfers.
TEST(MAX7219WithoutGPIO8, UsesThePortsOwnChipSelectWithAWarning) {
    board();
    // The whole test rests on this: with a real pin 8 the fallback would not be taken.
    ASSERT_EQ(PinCapabilities::getPinByGPIO(8).ptr(), nullptr);
    LogCapture log;
    SPIRecorder port;
    MAX7219MatrixOutput output(0, 64);
    Json::Value config;
    config["panels"] = 1;
    config["channelsPerPixel"] = 1;
    ASSERT_EQ(output.Init(config), 1);
    const std::string warning =
        "MAX7219Matrix: chip select GPIO 8 is not available on this board; the SPI port's own chip select is used";
    std::list<std::string> warnings = WarningHolder::GetWarnings();
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), warning), warnings.end());
    EXPECT_TRUE(contains(log.Text(), "MAX7219Matrix: GPIO 8 is not available on this board")) << log.Text();

    // One 8 × 8 panel at one channel per pixel takes 64 channels; only the first and last are lit.
    std::vector<unsigned char> frame(64);
    frame[0] = 1;
    frame[63] = 1;
    output.SendData(frame.data());
    std::vector<std::vector<uint8_t>> sent;
    for (const auto& t : port.transfers)
        sent.push_back(t.bytes);
    // Each transfer is a register and its value. Five setup writes come first, then rows 1 to 8.
    // The leftmost pixel is the top bit, so frame[0] gives 0x80 in row 1 and frame[63] gives 0x01
    // in row 8.
    EXPECT_EQ(sent, (std::vector<std::vector<uint8_t>>{{0x09, 0},
                                                       {0x0A, 0},
                                                       {0x0B, 7},
                                                       {0x0C, 1},
                                                       {0x0F, 0},
                                                       {1, 0x80},
                                                       {2, 0},
                                                       {3, 0},
                                                       {4, 0},
                                                       {5, 0},
                                                       {6, 0},
                                                       {7, 0},
                                                       {8, 0x01}}));
    output.Close();
    WarningHolder::RemoveWarning(warning);
    // The other tests share the board's expander, so the SPI backend goes back to it.
    SPIUtils::SetBackend(&board().world.expander);
}
