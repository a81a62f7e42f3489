#pragma once

#include <cstdint>
#include <vector>

#include "channeloutput/SPIChannelOutput.h"

// A WS2801 string at 1 MHz: the channel values in one transfer a frame. "pi36" serves a board whose first twelve
// pixels sit at the far end of the chain: the first 36 channels go last, in two groups of 18.
class SPIws2801Output : public SPIChannelOutput {
public:
    SPIws2801Output(unsigned int startChannel, unsigned int channelCount);

    int Init(Json::Value config) override;
    void RawSendData(unsigned char* channelData) override;
    // With "pi36" a short output reads 36 channels: it reports all it reads.
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override;

private:
    unsigned int ReadableChannels() const;
    void BuildPi36Frame(const uint8_t* channelData);

    int pi36 = 0;
    std::vector<uint8_t> frame;
};
