#pragma once

#include "channeloutput/ChannelOutput.h"

class PinCapabilities;

// One GPIO pin driven by the output's first channel: on/off, or PWM proportional to the value; optionally inverted.
class GPIOOutput : public ChannelOutput {
public:
    GPIOOutput(unsigned int startChannel, unsigned int channelCount);

    int Init(Json::Value config) override;
    int Close() override;
    int SendData(unsigned char* channelData) override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override;
    void DumpConfig() override;

    static constexpr int PWM_RANGE = 25500;

private:
    const PinCapabilities* pin = nullptr;
    int invert = 0;
    int PWM = 0;
};
