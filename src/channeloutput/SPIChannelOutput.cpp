/*
 * Holds the part of an SPI output that does not depend on the pixel type: picking the port from
 * the configuration, opening it, sending bytes and reporting channels. A derived class calls
 * OpenPort from its Init before the send thread starts, then Transfer from RawSendData once
 * hasPort is true.
 */
#include "channeloutput/SPIChannelOutput.h"

#include "SafeJson.h"
#include "log.h"

SPIChannelOutput::SPIChannelOutput(const char* name, unsigned int start, unsigned int count)
    : ThreadedChannelOutput(start, count), className(name) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "%s::%s(%u, %u)\n", className, className, start, count);
}

SPIChannelOutput::~SPIChannelOutput() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "%s::~%s()\n", className, className);
    // The send thread uses the port: it stops before the port closes.
    StopOutputThread();
}

int SPIChannelOutput::PortOf(const Json::Value& device) {
    if (!device.isString())
        return -1;
    if (device.asString() == "spidev0.0")
        return 0;
    if (device.asString() == "spidev0.1")
        return 1;
    return -1;
}

bool SPIChannelOutput::OpenPort(const Json::Value& config, const char* invalidPort, int speedHz) {
    port = PortOf(memberOf(config, "device"));
    if (port == -1) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "%s", invalidPort);
        return false;
    }
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "Using SPI Port %d\n", port);
    // The device goes into a local first and becomes spi only after isOk, so hasPort never reports
    // a port that failed to open.
    auto opened = std::make_unique<SPIUtils>(port, speedHz);
    if (!opened->isOk()) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Unable to open SPI device\n");
        return false;
    }
    spi = std::move(opened);
    return true;
}

void SPIChannelOutput::Transfer(const uint8_t* data, int length) {
    // Dereferences spi unchecked: the caller must have seen hasPort return true.
    spi->xfer(data, nullptr, length);
}

int SPIChannelOutput::Close() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "%s::Close()\n", className);
    return ThreadedChannelOutput::Close();
}

void SPIChannelOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    // Both ends are inclusive: start 10 with 3 channels reports 10 to 12.
    addRange(startChannel, startChannel + channelCount - 1);
}

void SPIChannelOutput::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "%s::DumpConfig()\n", className);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    port    : %d\n", port);
    ThreadedChannelOutput::DumpConfig();
}
