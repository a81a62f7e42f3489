#pragma once

#include <string>

#include "channeloutput/PanelOutputLayout.h"
#include "channeloutput/ThreadedChannelOutput.h"
#include "channeloutput/X11Window.h"

// A preview of an LED panel layout in a desktop window: each panel's native image, enlarged scale times, at the
// panel's place, so a turned panel shows how its own rows arrive. Painted on the output's own thread.
class X11PanelMatrixOutput : public ThreadedChannelOutput {
public:
    X11PanelMatrixOutput(unsigned int startChannel, unsigned int channelCount);
    ~X11PanelMatrixOutput() override;

    int Init(Json::Value config) override;
    int Close() override;
    // Composites the sub-matrices while the whole channel buffer is at hand; the thread gets the output's block.
    void PrepData(unsigned char* channelData) override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override;
    void DumpConfig() override;
    void RawSendData(unsigned char* channelData) override;

private:
    PanelOutputLayout layout;
    int scale = 10;
    int scaleWidth = 0;
    int scaleHeight = 0;
    std::string title = "X11PanelMatrix";
    X11Window window;
};
