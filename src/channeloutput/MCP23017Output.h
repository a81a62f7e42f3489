#pragma once

#include "channeloutput/I2CChannelOutput.h"

// The 16 pins of an MCP23017 port expander on I2C bus 1, one on/off channel each; both ports written every frame.
class MCP23017Output : public I2CChannelOutput {
public:
    MCP23017Output(unsigned int startChannel, unsigned int channelCount);

    int Init(Json::Value config) override;
    int SendData(unsigned char* channelData) override;
};
