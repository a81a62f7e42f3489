#pragma once

#include <map>
#include <string>
#include <vector>

#include "channeloutput/ChannelOutput.h"

// Drives no hardware: when its one channel changes to a value that the configuration lists, the command presets
// listed for that value run, so a sequence can run commands at exact frames.
class ControlChannelOutput : public ChannelOutput {
public:
    ControlChannelOutput(unsigned int startChannel, unsigned int channelCount);
    ~ControlChannelOutput() override = default;

    int Init(Json::Value config) override;
    int SendData(unsigned char* channelData) override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override;
    void DumpConfig() override;

private:
    std::map<unsigned char, std::vector<std::string>> presetsByValue;
    unsigned char lastValue = 0;
};
