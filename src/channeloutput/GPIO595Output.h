#pragma once

#include "channeloutput/ThreadedChannelOutput.h"

class PinCapabilities;

// A chain of 74HC595 shift registers bit-banged on three GPIO pins, one register output a channel. The shifting is
// slow, so it runs on the output's own thread.
class GPIO595Output : public ThreadedChannelOutput {
public:
    GPIO595Output(unsigned int startChannel, unsigned int channelCount);
    ~GPIO595Output() override;

    int Init(Json::Value config) override;
    int Close() override;
    void RawSendData(unsigned char* channelData) override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override;
    void DumpConfig() override;

private:
    const PinCapabilities* clockPin = nullptr;
    const PinCapabilities* dataPin = nullptr;
    const PinCapabilities* latchPin = nullptr;
};
