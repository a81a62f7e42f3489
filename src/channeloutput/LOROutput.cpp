/*
 * Turns changed channel values into six-byte intensity commands on a serial line. Init takes the
 * settings and opens the port; each SendData then compares the frame with lastValues, fills
 * commands and changed in step, and offers the commands to the port. lastValues moves on only for
 * commands the port took, so it mirrors what was sent, and firstChannel moves the start of the
 * scan when the line fell short.
 */
#include "channeloutput/LOROutput.h"

#include "SafeJson.h"
#include "Warnings.h"
#include "log.h"

namespace {

constexpr int LOR_CIRCUITS = 16;

} // namespace

LORIntensityTable::LORIntensityTable() {
    for (int v = 0; v < 256; v++) {
        // Rounds to the nearest whole percent: 128 gives 50.2, so 50, and the byte (114 - 50) * 2
        // = 128. Value 1 rounds to 0 percent and is sent as off; 254 rounds to 100 and is sent as
        // full.
        int percent = (int)(v * 100.0 / 255.0 + 0.5);
        intensity[v] = percent == 0 ? 0xF0 : percent == 100 ? 0x01 : (uint8_t)((114 - percent) * 2);
    }
}

size_t LORFillChangedCommands(uint8_t* commands, uint16_t* changed, const uint8_t* values, const uint8_t* lastValues,
                              int count, int first, int controllerOffset, const LORIntensityTable& table) {
    size_t n = 0;
    for (int k = 0; k < count; k++) {
        // Wraps at count: with count 20 and first 18 the order is 18, 19, then 0 to 17. A count of
        // 0 never gets here, so the remainder is never taken by 0.
        int i = (first + k) % count;
        if (values[i] == lastValues[i])
            continue;
        // Units count from 1; a byte past the 240 addressable units goes out as it is.
        uint8_t unit = (uint8_t)((int64_t)controllerOffset + i / LOR_CIRCUITS);
        if (unit <= 239)
            unit++;
        uint8_t* c = commands + n * LOR_COMMAND_SIZE;
        c[0] = 0x00;
        c[1] = unit;
        c[2] = 0x03;
        c[3] = table.intensity[values[i]];
        // With offset 0, channel 35 is on unit 35 / 16 = 2, sent as 3, and circuit 35 % 16 = 3,
        // sent as 0x83.
        c[4] = (uint8_t)(0x80 | (i % LOR_CIRCUITS));
        c[5] = 0x00;
        // Entry n names the channel of command n; SendData relies on this pairing to know which
        // values went out.
        changed[n++] = (uint16_t)i;
    }
    return n;
}

LOROutput::LOROutput(unsigned int start, unsigned int count) : ChannelOutput(start, count) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "LOROutput::LOROutput(%u, %u)\n", start, count);
}

LOROutput::~LOROutput() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "LOROutput::~LOROutput()\n");
}

int LOROutput::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "LOROutput::Init(JSON)\n");
    if (const Json::Value& device = memberOf(config, "device"); !device.isNull()) {
        deviceName = textOf(device);
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "Using %s for LOR output\n", deviceName.c_str());
    }
    portSpeed = intOf(memberOf(config, "speed"), portSpeed);
    int firstId = intOf(memberOf(config, "firstControllerId"), 1);
    // Stored one lower because the fill adds 1 again: ID 5 gives offset 4, and channel 0 goes to
    // unit 5. An ID of 0 acts like 1.
    controllerOffset = firstId > 0 ? firstId - 1 : firstId;
    if (deviceName == "UNKNOWN") {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Missing Device Name\n");
        WarningHolder::AddWarning("LOR: Missing Device Name");
        return 0;
    }
    if (!port.Open("LOR", deviceName, portSpeed, "8N1", SerialOutputPort::OpenWarning::DeviceName))
        return 0;
    maxIntensity = 255;
    return ChannelOutput::Init(config);
}

int LOROutput::Close() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "LOROutput::Close()\n");
    port.Close();
    return ChannelOutput::Close();
}

int LOROutput::SendData(unsigned char* channelData) {
    LogDebug(QLXLogger::INSTANCE.ChannelData, "LOROutput::SendData()\n");
    // lastValues, commands and changed have room for LOR_MAX_CHANNELS channels, so a larger count
    // must stop before the fill writes to them.
    if (channelCount > (unsigned)LOR_MAX_CHANNELS) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "LOR_SendData() tried to send %d bytes when max is %d at %d baud\n",
               channelCount, LOR_MAX_CHANNELS, portSpeed);
        return 0;
    }
    size_t n = LORFillChangedCommands(commands, changed, channelData, lastValues, (int)channelCount, firstChannel,
                                      controllerOffset, table);
    // Only changes sent count as sent: the others stay changes and go out with a later frame.
    size_t taken = port.WriteUnits(commands, LOR_COMMAND_SIZE, n);
    for (size_t k = 0; k < taken; k++)
        lastValues[changed[k]] = channelData[changed[k]];
    // changed[taken] is the first change left over, and the next scan starts there. When all were
    // taken the start stays where it was.
    if (taken < n)
        firstChannel = changed[taken];
    heartbeat.SendIfDue(port);
    return channelCount;
}

void LOROutput::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    addRange(startChannel, startChannel + channelCount - 1);
}

void LOROutput::DumpConfig() {
    ChannelOutput::DumpConfig();
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    filename     : %s\n", port.path().c_str());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    fd           : %d\n", port.fd());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    port speed   : %d\n", portSpeed);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    maxIntensity : %d\n", maxIntensity);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    lastHeartbeat: %d\n", (int)heartbeat.last());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    controllerOffset: %d\n", controllerOffset);
}
