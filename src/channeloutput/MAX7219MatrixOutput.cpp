#include "channeloutput/MAX7219MatrixOutput.h"

#include <algorithm>

#include "SafeJson.h"
#include "Sequence.h"
#include "Warnings.h"
#include "common.h"
#include "log.h"
#include "pins/PinCapabilities.h"

namespace {

constexpr uint8_t DECODE_MODE = 0x09;
constexpr uint8_t INTENSITY = 0x0A;
constexpr uint8_t SCAN_LIMIT = 0x0B;
constexpr uint8_t SHUTDOWN = 0x0C;
constexpr uint8_t DISPLAY_TEST = 0x0F;
constexpr int ROWS = 8;
constexpr int MODULE_WIDTH = 8;
constexpr long POWER_UP_WAIT_NS = 50 * 1000 * 1000;

} // namespace

MAX7219MatrixOutput::MAX7219MatrixOutput(unsigned int start, unsigned int count)
    : ChannelOutput(start, count), chipSelect(&PinCapabilities::getPinByGPIO(csGPIO)) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "MAX7219MatrixOutput::MAX7219MatrixOutput(%u, %u)\n", start, count);
}

MAX7219MatrixOutput::~MAX7219MatrixOutput() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "MAX7219MatrixOutput::~MAX7219MatrixOutput()\n");
    Close();
}

int MAX7219MatrixOutput::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "MAX7219MatrixOutput::Init(JSON)\n");
    auto port = std::make_unique<SPIUtils>(0, 1000000);
    if (!port->isOk()) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "SPIUtils setup failed\n");
        return 0;
    }
    spi = std::move(port);
    // The SPI port's own chip select still frames every transfer; the extra one is only missed when something else
    // shares the port.
    if (!chipSelect->ptr()) {
        LogWarn(QLXLogger::INSTANCE.ChannelOut,
                "MAX7219Matrix: GPIO %d is not available on this board; only the SPI port's own chip select frames "
                "the transfers\n",
                csGPIO);
        WarningHolder::AddWarning("MAX7219Matrix: chip select GPIO " + std::to_string(csGPIO) +
                                  " is not available on this board; the SPI port's own chip select is used");
    }
    // A transfer holds at most 128 modules; a pixel has at least one channel.
    panels = std::clamp(intOf(memberOf(config, "panels"), 0), 0, MAX_PANELS);
    channelsPerPixel = std::max(intOf(memberOf(config, "channelsPerPixel"), 0), 1);
    LimitChannelCount("MAX7219Matrix", QLXD_MAX_CHANNELS);
    chipSelect->configPin("gpio", true);
    SleepNanoseconds(POWER_UP_WAIT_NS);
    WriteCommand(DECODE_MODE, 0);  // no code-B decoding
    WriteCommand(INTENSITY, 0);    // lowest brightness
    WriteCommand(SCAN_LIMIT, 7);   // all eight digits
    WriteCommand(SHUTDOWN, 1);     // normal operation
    WriteCommand(DISPLAY_TEST, 0); // off
    return ChannelOutput::Init(config);
}

int MAX7219MatrixOutput::Close() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "MAX7219MatrixOutput::Close()\n");
    return ChannelOutput::Close();
}

void MAX7219MatrixOutput::Transfer(int length) {
    chipSelect->setValue(false);
    spi->xfer(transfer.data(), nullptr, length);
    chipSelect->setValue(true);
}

void MAX7219MatrixOutput::WriteCommand(uint8_t reg, uint8_t value) {
    for (int i = 0; i < panels; i++) {
        transfer[2 * i] = reg;
        transfer[2 * i + 1] = value;
    }
    Transfer(2 * panels);
}

bool MAX7219MatrixOutput::PixelOn(const unsigned char* channelData, int64_t pixel) const {
    // Only the configured channels: the rest are not the output's, and may not even hold this frame.
    const int64_t readable = channelCount;
    int64_t last = (pixel + 1) * channelsPerPixel - 1;
    // One channel a pixel is the pixel itself; otherwise any of the three channels that end at its last channel,
    // never reaching before the output's first channel.
    int64_t first = channelsPerPixel == 1 ? last : std::max<int64_t>(last - 2, 0);
    for (int64_t c = first; c <= std::min(last, readable - 1); c++) {
        if (channelData[c])
            return true;
    }
    return false;
}

uint8_t MAX7219MatrixOutput::ChunkBitmap(const unsigned char* channelData, int row, int chunk) const {
    int64_t firstPixel = ((int64_t)row * panels + chunk) * MODULE_WIDTH;
    uint8_t bitmap = 0;
    for (int x = 0; x < MODULE_WIDTH; x++) {
        if (PixelOn(channelData, firstPixel + x))
            bitmap |= (uint8_t)(0x80 >> x);
    }
    return bitmap;
}

int MAX7219MatrixOutput::SendData(unsigned char* channelData) {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "MAX7219MatrixOutput::SendData(%p)\n", channelData);
    for (int r = 0; r < ROWS; r++) {
        // The first module's bytes travel furthest: they carry the rightmost chunk.
        for (int i = 0; i < panels; i++) {
            transfer[2 * i] = (uint8_t)(r + 1);
            transfer[2 * i + 1] = ChunkBitmap(channelData, r, panels - 1 - i);
        }
        Transfer(2 * panels);
    }
    return channelCount;
}

void MAX7219MatrixOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    addRange(startChannel, startChannel + channelCount - 1);
}

void MAX7219MatrixOutput::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "MAX7219MatrixOutput::DumpConfig()\n");
    ChannelOutput::DumpConfig();
}
