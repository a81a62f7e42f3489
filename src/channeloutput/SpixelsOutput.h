#pragma once

#include <memory>
#include <string>
#include <vector>

#include "channeloutput/MultiSPI.h"
#include "channeloutput/PixelString.h"
#include "channeloutput/ThreadedChannelOutput.h"

// Up to sixteen clocked pixel strips (WS2801, APA102, LPD6803, LPD8806) on the header pins: one shared clock pin, a
// data pin per strip, all data pins clocked out together from the output's thread through the GPIO registers.
class SpixelsOutput : public ThreadedChannelOutput {
public:
    SpixelsOutput(unsigned int startChannel, unsigned int channelCount);
    ~SpixelsOutput() override;

    int Init(Json::Value config) override;
    int Close() override;
    void PrepData(unsigned char* channelData) override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override;
    void DumpConfig() override;
    void RawSendData(unsigned char* data) override;

    // The data pin of a connector; 0 for ports outside the sixteen.
    static int DataGPIO(int portNumber);

    std::unique_ptr<MultiSPI> spi;
    // One per kept string, in the same order; declared after spi, so they are released before it.
    std::vector<std::unique_ptr<LEDStrip>> strips;
    std::vector<std::unique_ptr<PixelString>> strings;
};
