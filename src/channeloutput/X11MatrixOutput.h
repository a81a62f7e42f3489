#pragma once

#include <string>

#include "channeloutput/ThreadedChannelOutput.h"
#include "channeloutput/X11Window.h"

// A block of channels shown as a matrix of RGB pixels in a desktop window, each pixel a scale × scale square.
// The frame is scaled and shown on the output's own thread.
class X11MatrixOutput : public ThreadedChannelOutput {
public:
    X11MatrixOutput(unsigned int startChannel, unsigned int channelCount);
    ~X11MatrixOutput() override;

    int Init(Json::Value config) override;
    int Close() override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override;
    void DumpConfig() override;
    void RawSendData(unsigned char* channelData) override;

    // Scales one frame into the window's image without showing it.
    void ScaleFrame(const unsigned char* channelData);

private:
    bool CheckSize();

    int width = 0;
    int height = 0;
    int scale = 10;
    int scaledWidth = 0;
    int scaledHeight = 0;
    std::string title = "X11Matrix";
    X11Window window;
};
