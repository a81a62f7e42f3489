/*
 * Paints the panels of an LED layout into a desktop window. Init lets the layout work out the
 * geometry and channel count, and sizes the window from it. For each frame, PrepData overlays the
 * sub-matrices on the channel data, and RawSendData later draws each panel pixel as a square and
 * shows the result.
 */
#include "channeloutput/X11PanelMatrixOutput.h"

#include <cstdint>

#include "SafeJson.h"
#include "log.h"

X11PanelMatrixOutput::X11PanelMatrixOutput(unsigned int start, unsigned int count)
    : ThreadedChannelOutput(start, count) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "X11PanelMatrixOutput::X11PanelMatrixOutput(%u, %u)\n", start, count);
    doubleBuffered = 1;
}

X11PanelMatrixOutput::~X11PanelMatrixOutput() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "X11PanelMatrixOutput::~X11PanelMatrixOutput()\n");
    // The window member is destroyed before the base class destructor runs, so the thread that
    // paints it has to stop here.
    StopOutputThread();
}

int X11PanelMatrixOutput::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "X11PanelMatrixOutput::Init(JSON)\n");
    if (!layout.Configure(config, startChannel, {2.2f, "RGB"}))
        return 0;
    // The layout's count replaces the one given to the constructor, before the base class is
    // initialised.
    channelCount = layout.channelCount();
    // A window of no size makes the X library end the process.
    scale = intOf(memberOf(config, "scale"), 10);
    if (scale < 1)
        scale = 10;
    // A missing or empty title keeps the default set in the class.
    std::string t = textOf(memberOf(config, "title"));
    if (!t.empty())
        title = t;
    if (!window.Open((int64_t)scale * layout.width(), (int64_t)scale * layout.height(), title))
        return 0;
    scaleWidth = window.Width();
    scaleHeight = window.Height();
    return ThreadedChannelOutput::Init(config);
}

int X11PanelMatrixOutput::Close() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "X11PanelMatrixOutput::Close()\n");
    // No frame may be painting while the window goes.
    StopOutputThread();
    window.Close();
    return ThreadedChannelOutput::Close();
}

void X11PanelMatrixOutput::PrepData(unsigned char* channelData) {
    layout.matrix->OverlaySubMatrices(channelData);
}

void X11PanelMatrixOutput::RawSendData(unsigned char* data) {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "X11PanelMatrixOutput::RawSendData(%p)\n", (void*)data);
    const unsigned char* gamma = layout.gammaTable.data();
    int pw = layout.panelWidth, ph = layout.panelHeight;
    // Each pixel map holds three indexes into data per pixel, for red, green and blue, row by row.
    // map advances only in the inner loop, so it must hold panelWidth * panelHeight * 3 entries.
    layout.ForEachPanel([&](int, const LEDPanel& panel) {
        const int* map = panel.pixelMap.data();
        for (int r = 0; r < ph; r++) {
            // Panel offsets are in unscaled pixels: with scale 10 and xOffset 32, column 3 is
            // drawn from x = 350.
            for (int c = 0; c < pw; c++, map += 3)
                window.FillSquare(scale * (panel.xOffset + c), scale * (panel.yOffset + r), scale, gamma[data[map[0]]],
                                  gamma[data[map[1]]], gamma[data[map[2]]]);
        }
    });
    window.Show();
}

void X11PanelMatrixOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    layout.GetRequiredChannelRanges(addRange);
}

void X11PanelMatrixOutput::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "X11PanelMatrixOutput::DumpConfig()\n");
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Panels        : %d\n", layout.panelCount());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Width         : %d\n", layout.width());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Height        : %d\n", layout.height());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Scale         : %d\n", scale);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Scaled Width  : %d\n", scaleWidth);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Scaled Height : %d\n", scaleHeight);
    ThreadedChannelOutput::DumpConfig();
}
