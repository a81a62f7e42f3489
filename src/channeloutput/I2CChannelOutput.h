#pragma once

#include <memory>
#include <string>

#include "I2CUtils.h"
#include "channeloutput/ChannelOutput.h"

// An output that drives one chip on an I2C bus: it owns the device from Init to deletion.
class I2CChannelOutput : public ChannelOutput {
public:
    using ChannelOutput::ChannelOutput;

    int Close() override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override;
    void DumpConfig() override;

    // "deviceID": a number, or text read as a decimal number (leading digits; anything else gives 0).
    static int AddressOf(const Json::Value& deviceID);

protected:
    // The "deviceID" of a port expander, 0x20 to 0x27; outside that range logs invalidAddress (a format taking
    // the address) and answers false.
    bool TakeExpanderAddress(const Json::Value& config, const char* invalidAddress);
    // Opens the device; on failure logs openError and answers false.
    bool OpenDevice(std::unique_ptr<I2CUtils> device, const char* openError);

    std::unique_ptr<I2CUtils> i2c;
    int deviceID = 0;
};
