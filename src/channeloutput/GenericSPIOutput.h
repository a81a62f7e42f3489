#pragma once

#include "channeloutput/SPIChannelOutput.h"

// The channel values as they are, one byte a channel, in one SPI transfer a frame.
class GenericSPIOutput : public SPIChannelOutput {
public:
    GenericSPIOutput(unsigned int startChannel, unsigned int channelCount);

    int Init(Json::Value config) override;
    void RawSendData(unsigned char* channelData) override;

    static constexpr int MIN_SPEED_HZ = 32000;
    static constexpr int MAX_SPEED_HZ = 125000000;

private:
    int speed = 0;
};
