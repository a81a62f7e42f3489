#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "SPIUtils.h"
#include "channeloutput/ChannelOutput.h"

class PinCapabilities;

// A chain of 8 x 8 LED modules driven by MAX7219s on SPI port 0, side by side: one display 8 rows high, every
// pixel on or off. GPIO 8 frames each transfer as chip select besides the port's own.
class MAX7219MatrixOutput : public ChannelOutput {
public:
    MAX7219MatrixOutput(unsigned int startChannel, unsigned int channelCount);
    ~MAX7219MatrixOutput() override;

    int Init(Json::Value config) override;
    int Close() override;
    int SendData(unsigned char* channelData) override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override;
    void DumpConfig() override;

    // One register write to every module of the chain.
    void WriteCommand(uint8_t reg, uint8_t value);

    static constexpr int MAX_PANELS = 128;

private:
    // Whether a pixel is lit; channels past the output's configured count read as off.
    bool PixelOn(const unsigned char* channelData, int64_t pixel) const;
    uint8_t ChunkBitmap(const unsigned char* channelData, int row, int chunk) const;
    void Transfer(int length);

    int panels = 1;
    int channelsPerPixel = 1;
    int csGPIO = 8;
    // The pin layer's placeholder when the board has no GPIO 8: driving it then does nothing.
    const PinCapabilities* chipSelect;
    std::unique_ptr<SPIUtils> spi;
    std::array<uint8_t, 2 * MAX_PANELS> transfer{};
};
