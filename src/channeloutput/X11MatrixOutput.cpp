/*
 * Turns a block of channels into an enlarged RGB picture in a desktop window. Init reads the
 * settings, checks them against the channel count and opens the window before it initialises the
 * base class. Each frame then passes through RawSendData, where ScaleFrame fills the window's
 * image and Show puts it on the screen. The output thread must be stopped before the window is
 * closed or destroyed, because painting uses it.
 */
#include "channeloutput/X11MatrixOutput.h"

#include <cstdint>
#include <cstring>

#include "SafeJson.h"
#include "Sequence.h"
#include "log.h"

X11MatrixOutput::X11MatrixOutput(unsigned int start, unsigned int count) : ThreadedChannelOutput(start, count) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "X11MatrixOutput::X11MatrixOutput(%u, %u)\n", start, count);
    doubleBuffered = 1;
}

X11MatrixOutput::~X11MatrixOutput() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "X11MatrixOutput::~X11MatrixOutput()\n");
    // The window goes with this object, before the base would stop the thread that paints it.
    StopOutputThread();
}

int X11MatrixOutput::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "X11MatrixOutput::Init(JSON)\n");
    width = intOf(memberOf(config, "width"), 0);
    height = intOf(memberOf(config, "height"), 0);
    scale = intOf(memberOf(config, "scale"), 10);
    if (scale == 0)
        scale = 10;
    // Only a missing title gets the default; an empty one is kept as it stands.
    const Json::Value& t = memberOf(config, "title");
    title = t.isNull() ? "X11Matrix" : textOf(t);
    if (!CheckSize())
        return 0;
    // The product is taken in 64 bits, so that a huge size reaches Open's range check instead of
    // overflowing. Open also refuses a width or height of 0, which CheckSize lets through.
    if (!window.Open((int64_t)scale * width, (int64_t)height * scale, title))
        return 0;
    scaledWidth = window.Width();
    scaledHeight = window.Height();
    return ThreadedChannelOutput::Init(config);
}

// The thread reads width × height pixels of the output's own block, so the block must hold them all.
bool X11MatrixOutput::CheckSize() {
    if (width < 0 || height < 0 || scale < 0) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "X11Matrix: negative size refused: width %d, height %d, scale %d\n",
               width, height, scale);
        return false;
    }
    LimitChannelCount("X11Matrix", QLXD_MAX_CHANNELS);
    // Three channels per pixel: a 64x32 matrix needs 6144. The wide type keeps large sides from
    // overflowing int.
    long long needed = (long long)width * height * 3;
    if (channelCount < needed) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "X11Matrix: %u channels configured, a %dx%d matrix needs %lld\n",
               channelCount, width, height, needed);
        return false;
    }
    return true;
}

int X11MatrixOutput::Close() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "X11MatrixOutput::Close()\n");
    // No frame may be painting while the window goes.
    StopOutputThread();
    int rc = ThreadedChannelOutput::Close();
    window.Close();
    return rc;
}

void X11MatrixOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    addRange((int)startChannel, (int)(startChannel + channelCount) - 1);
}

void X11MatrixOutput::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "X11MatrixOutput::DumpConfig()\n");
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Width         : %d\n", width);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Height        : %d\n", height);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Scale         : %d\n", scale);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Scaled Width  : %d\n", scaledWidth);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Scaled Height : %d\n", scaledHeight);
    ThreadedChannelOutput::DumpConfig();
}

void X11MatrixOutput::ScaleFrame(const unsigned char* data) {
    uint8_t* image = window.Pixels();
    size_t rowBytes = (size_t)scaledWidth * 4;
    // data runs on from row to row, so the pixels are read row by row from the top left, with no
    // gaps. With width 32 and scale 10, rowBytes is 1280 and matrix row 2 starts at byte 2 * 10 *
    // 1280 = 25600.
    for (int y = 0; y < height; y++) {
        uint8_t* row = image + (size_t)y * scale * rowBytes;
        uint8_t* p = row;
        for (int x = 0; x < width; x++, data += 3) {
            uint8_t red = data[0], green = data[1], blue = data[2];
            for (int s = 0; s < scale; s++, p += 4) {
                p[0] = blue;
                p[1] = green;
                p[2] = red;
                p[3] = 0;
            }
        }
        // Only the first line of each scaled row is built pixel by pixel; the other scale - 1
        // lines are copies of it.
        for (int r = 1; r < scale; r++)
            memcpy(row + r * rowBytes, row, rowBytes);
    }
}

void X11MatrixOutput::RawSendData(unsigned char* channelData) {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "X11MatrixOutput::RawSendData(%p)\n", (void*)channelData);
    ScaleFrame(channelData);
    window.Show();
}
