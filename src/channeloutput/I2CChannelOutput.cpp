/*
 * Holds what outputs for a single I2C chip have in common: reading the address from the
 * configuration, checking it for port expanders, and taking over the opened device. The address is
 * kept in deviceID and the device in i2c for the derived class to use.
 */
#include "channeloutput/I2CChannelOutput.h"

#include <cctype>
#include <climits>
#include <cstdlib>

#include "SafeJson.h"
#include "log.h"

int I2CChannelOutput::Close() {
    return ChannelOutput::Close();
}

void I2CChannelOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    addRange(startChannel, startChannel + channelCount - 1);
}

void I2CChannelOutput::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    deviceID: %X\n", deviceID);
    ChannelOutput::DumpConfig();
}

int I2CChannelOutput::AddressOf(const Json::Value& deviceID) {
    if (!deviceID.isString())
        return intOf(deviceID, 0);
    const std::string text = deviceID.asString();
    long value = 0;
    for (char c : text) {
        // The first other character ends the number, so "32" gives 32 but "0x20" gives 0. The cast
        // matters because isdigit is undefined for negative char values.
        if (!isdigit((unsigned char)c))
            break;
        value = std::min(value * 10 + (c - '0'), (long)INT_MAX);
    }
    return (int)value;
}

bool I2CChannelOutput::TakeExpanderAddress(const Json::Value& config, const char* invalidAddress) {
    deviceID = AddressOf(memberOf(config, "deviceID"));
    if (deviceID >= 0x20 && deviceID <= 0x27)
        return true;
    LogErr(QLXLogger::INSTANCE.ChannelOut, invalidAddress, deviceID);
    return false;
}

bool I2CChannelOutput::OpenDevice(std::unique_ptr<I2CUtils> device, const char* openError) {
    if (!device->isOk()) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "%s", openError);
        return false;
    }
    // Ownership moves only on success. A device that failed is deleted on return and i2c stays as
    // it was.
    i2c = std::move(device);
    return true;
}
