/*
 * Switches sixteen expander pins on or off from channel values over I2C. Init settles the address,
 * opens the device and makes both ports outputs before any frame is sent; SendData then packs
 * channels 0 to 7 and 8 to 15 into one byte each and writes them to ports A and B.
 */
#include "channeloutput/MCP23017Output.h"

#include <algorithm>

#include "SafeJson.h"
#include "Sequence.h"
#include "log.h"

namespace {

constexpr uint8_t IODIRA = 0x00;
constexpr uint8_t IODIRB = 0x01;
constexpr uint8_t IOCON = 0x0A;
constexpr uint8_t GPIOA = 0x12;
constexpr uint8_t GPIOB = 0x13;

// Bit k is set when channel first + k is non-zero.
uint8_t portByte(const unsigned char* channelData, unsigned int first, unsigned int count) {
    uint8_t byte = 0;
    // The bound keeps reads inside the output's channels: first 8 and count 10 read channels 8 and
    // 9 and leave bits 2 to 7 clear. With count 8 or less the second port's byte is 0.
    for (unsigned int k = first; k < std::min(count, first + 8); k++) {
        if (channelData[k])
            byte |= (uint8_t)(1 << (k - first));
    }
    return byte;
}

} // namespace

MCP23017Output::MCP23017Output(unsigned int start, unsigned int count) : I2CChannelOutput(start, count) {}

int MCP23017Output::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "MCP23017Output::Init(JSON)\n");
    if (!TakeExpanderAddress(config, "Invalid MSCP23017 Address: %X\n"))
        return 0;
    if (!OpenDevice(std::make_unique<I2CUtils>(1, deviceID), "Error opening I2C device for MCP23017 output\n"))
        return 0;
    // This value also leaves the bank bit clear, which the paired A and B register addresses above
    // depend on.
    i2c->writeByteData(IOCON, 0x20); // sequential addressing off
    // A 0 bit in a direction register makes its pin an output.
    i2c->writeByteData(IODIRA, 0x00);
    i2c->writeByteData(IODIRB, 0x00);
    LimitChannelCount("MCP23017", QLXD_MAX_CHANNELS);
    return ChannelOutput::Init(config);
}

int MCP23017Output::SendData(unsigned char* channelData) {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "MCP23017Output::SendData(%p)\n", channelData);
    uint8_t a = portByte(channelData, 0, channelCount);
    uint8_t b = portByte(channelData, 8, channelCount);
    if (WillLog(LOG_EXCESS, QLXLogger::INSTANCE.ChannelOut)) {
        auto bit = [](uint8_t byte, int n) { return (byte >> n) & 1; };
        LogExcess(QLXLogger::INSTANCE.ChannelOut, "Byte1: 0b%d%d%d%d%d%d%d%d, Byte2: 0b%d%d%d%d%d%d%d%d\n", bit(a, 7),
                  bit(a, 6), bit(a, 5), bit(a, 4), bit(a, 3), bit(a, 2), bit(a, 1), bit(a, 0), bit(b, 7), bit(b, 6),
                  bit(b, 5), bit(b, 4), bit(b, 3), bit(b, 2), bit(b, 1), bit(b, 0));
    }
    i2c->writeByteData(GPIOA, a);
    i2c->writeByteData(GPIOB, b);
    return channelCount;
}
