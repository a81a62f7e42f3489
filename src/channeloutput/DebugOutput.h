#pragma once

#include "channeloutput/ChannelOutput.h"

// Drives no hardware: every frame, the output's channels go to the log as a hexadecimal and text dump.
class DebugOutput : public ChannelOutput {
public:
    DebugOutput(unsigned int startChannel, unsigned int channelCount);
    ~DebugOutput() override;

    int Init(Json::Value config) override;
    int Close() override;
    int SendData(unsigned char* channelData) override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override;
    void DumpConfig() override;
};
