/*
 * Reduces up to eight channels to one byte of pin levels and writes it to an I2C port expander.
 * Init takes the address, opens the bus and reads each port's rule. SendData asks Level about each
 * channel, packs the answers into a byte and compares it with the last one the chip took.
 * Hysteresis ports carry their state from frame to frame, so their level depends on earlier values
 * as well.
 */
#include "channeloutput/PCF8574Output.h"

#include <algorithm>

#include "SafeJson.h"
#include "Sequence.h"
#include "log.h"

namespace {

void readByte(const Json::Value& port, const char* key, uint8_t& field) {
    // The field's present value is the fallback, so a missing key keeps the default. Larger
    // numbers are cut to their low eight bits: 300 becomes 44.
    field = (uint8_t)intOf(memberOf(port, key), field);
}

} // namespace

bool PCF8574Output::Port::Level(uint8_t value) {
    bool on;
    switch (pinMode) {
    case THRESHOLD:
        on = value > threshold;
        break;
    case HYSTERESIS:
        // The bound depends on the present state. With 192 and 64, a port turns on at 193, stays
        // on down to 65 and turns off at 64.
        on = value > (state ? hysteresisLower : hysteresisUpper);
        // Kept before the inversion, otherwise an inverted port would pick the wrong bound next
        // time.
        state = on;
        break;
    default:
        on = value != 0;
        break;
    }
    return on != (invert != 0);
}

PCF8574Output::PCF8574Output(unsigned int start, unsigned int count) : I2CChannelOutput(start, count) {}

int PCF8574Output::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "PCF8574Output::Init(JSON)\n");
    if (!TakeExpanderAddress(config, "Invalid PCF8574 Address: %X\n"))
        return 0;
    if (!OpenDevice(std::make_unique<I2CUtils>(1, deviceID), "Error opening I2C device for PCF8574 output\n"))
        return 0;
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "PCF8574Output opened I2C device ok\n");
    const Json::Value& portList = memberOf(config, "ports");
    for (int i = 0; i < (int)ports.size(); i++) {
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "PCF8574Output configure port %d\n", i);
        const Json::Value& port = portList.isArray() ? portList[i] : Json::Value::nullSingleton();
        Port& p = ports[i];
        // A flag: any non-zero value inverts, and only this port's bit.
        p.invert = intOf(memberOf(port, "invert"), p.invert) != 0;
        readByte(port, "pinMode", p.pinMode);
        readByte(port, "threshold", p.threshold);
        readByte(port, "hysteresisUpper", p.hysteresisUpper);
        readByte(port, "hysteresisLower", p.hysteresisLower);
    }
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "PCF8574Output config ports ok\n");
    pinOrderingInvert = intOf(memberOf(config, "pinOrderingInvert"), pinOrderingInvert) != 0;
    lastByte = 0xFF;
    LimitChannelCount("PCF8574", QLXD_MAX_CHANNELS);
    return ChannelOutput::Init(config);
}

int PCF8574Output::SendData(unsigned char* channelData) {
    uint8_t byte = 0;
    // Ports without a channel leave their bit at 0, whatever their invert flag says.
    for (unsigned int k = 0; k < std::min(channelCount, (unsigned int)ports.size()); k++) {
        // Channel 0 drives bit 7 by default and bit 0 with the pin order inverted.
        if (ports[k].Level(channelData[k]))
            byte |= (uint8_t)(1 << (pinOrderingInvert ? k : 7 - k));
    }
    if (WillLog(LOG_EXCESS, QLXLogger::INSTANCE.ChannelOut)) {
        auto bit = [byte](int n) { return (byte >> n) & 1; };
        LogExcess(QLXLogger::INSTANCE.ChannelOut, "Byte: 0b%d%d%d%d%d%d%d%d\n", bit(7), bit(6), bit(5), bit(4), bit(3),
                  bit(2), bit(1), bit(0));
    }
    // A byte the chip did not take is sent again with the next frame.
    if (byte != lastByte && i2c->writeByte(byte) >= 0)
        lastByte = byte;
    return channelCount;
}
