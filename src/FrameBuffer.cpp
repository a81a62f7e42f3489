/*
 * Sets up and tears down one display. FBInit reads the configuration, opens the device, allocates
 * the conversion buffer and starts the draw thread last; the destructor stops that thread before
 * releasing the display. DRM is tried before fbdev, and its set-up can lower the page count and
 * replace the configured depth, so whatever is sized by these is allocated afterwards.
 */
#include "FrameBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "SafeJson.h"
#include "Warnings.h"
#include "log.h"

namespace {

// Takes a JSON bool as it is and otherwise counts a nonzero number as true, so 1 works like true.
bool boolOf(const Json::Value& v) {
    return v.isBool() ? v.asBool() : intOf(v, 0) != 0;
}

} // namespace

FrameBuffer::FrameBuffer() : randomSeed((unsigned)time(nullptr)) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "FrameBuffer::FrameBuffer()\n");
}

FrameBuffer::~FrameBuffer() {
    // There is no thread if FBInit was not called or failed. Otherwise it must have ended before
    // the pages it draws into are released.
    if (drawThread) {
        {
            std::lock_guard<std::mutex> lock(wakeLock);
            running = false;
        }
        drawCondition.notify_all();
        drawThread->join();
    }
    DestroyFrameBuffer();
}

bool FrameBuffer::FBInit(const Json::Value& config) {
    dev = FrameBufferDevice::get();
    name = textOf(memberOf(config, "Name"));
    device = textOf(memberOf(config, "Device"));
    x = intOf(memberOf(config, "X"), x);
    y = intOf(memberOf(config, "Y"), y);
    width = std::max(0, intOf(memberOf(config, "Width"), width));
    height = std::max(0, intOf(memberOf(config, "Height"), height));
    pixelSize = intOf(memberOf(config, "PixelSize"), pixelSize);
    pages = intOf(memberOf(config, "Pages"), pages);
    bitsPerPixel = intOf(memberOf(config, "BitsPerPixel"), bitsPerPixel);
    // strtol yields 0, IMAGE_TRANSITION_NORMAL, for text that does not begin with a number.
    if (config.isObject() && config.isMember("TransitionType"))
        transitionType = (int)strtol(textOf(config["TransitionType"]).c_str(), nullptr, 10);
    autoSync = boolOf(memberOf(config, "AutoSync"));

    if (pixelSize < 1) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "FrameBuffer %s: PixelSize of %d is not allowed, using 1\n",
               name.c_str(), pixelSize);
        pixelSize = 1;
    }
    pages = std::max(1, pages);
    // Rounds the size down to whole squares: Width 65 with PixelSize 4 gives 16 image pixels and a
    // width of 64. This comes before the device set-up, which checks the rounded size against the
    // display.
    pixelsWide = width / pixelSize;
    width = pixelSize * pixelsWide;
    pixelsHigh = height / pixelSize;
    height = pixelSize * pixelsHigh;

    if (device == "x11") {
        const char* msg = "X11 FrameBuffer configured, but QLX is not compiled with X11 support";
        WarningHolder::AddWarning(msg);
        LogErr(QLXLogger::INSTANCE.ChannelOut, "%s\n", msg);
        return false;
    }
    if (!dev || !InitializeFrameBuffer())
        return false;

    if (autoSync) {
        pageReady = std::make_unique<std::atomic<bool>[]>(pages);
        for (int i = 0; i < pages; i++)
            pageReady[i] = false;
    }
    try {
        // pageSize is known only after the device set-up. Both buffers start as zeros, so black
        // pixels skipped in the first 16-bit image are already black in outputBuffer.
        outputBuffer.assign(pageSize, 0);
        if (bitsPerPixel == 16)
            lastFrame.assign((size_t)pixelsWide * pixelsHigh * 3, 0);
    } catch (const std::bad_alloc&) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Error, unable to allocate outputBuffer buffer\n");
        DestroyFrameBuffer();
        return false;
    }

    LogDebug(QLXLogger::INSTANCE.ChannelOut, "Initialized %s frame buffer at %dx%d resolution.\n", device.c_str(),
             width, height);
    Dump();

    // Set before the thread exists, so it cannot start out seeing a stop request.
    running = true;
    drawThread = std::make_unique<std::thread>([this] { DrawLoop(); });
    return true;
}

bool FrameBuffer::InitializeFrameBuffer() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "Using FrameBuffer device %s\n", device.c_str());
    return InitializeFrameBufferDRM() || InitializeFrameBufferIOCTL();
}

bool FrameBuffer::FitsDisplay(int displayWidth, int displayHeight) {
    if (width <= displayWidth && height <= displayHeight)
        return true;
    // Drawing a larger image would run past the display's memory.
    LogErr(QLXLogger::INSTANCE.ChannelOut, "FrameBuffer %s: %dx%d does not fit the %dx%d display of %s\n", name.c_str(),
           width, height, displayWidth, displayHeight, device.c_str());
    return false;
}

void FrameBuffer::DestroyFrameBuffer() {
    // useDRM becomes true only at the end of a successful DRM set-up; a failed attempt has already
    // been cleaned up by InitializeFrameBufferDRM.
    if (useDRM)
        DestroyFrameBufferDRM();
    else
        DestroyFrameBufferIOCTL();
    RGB565Map.clear();
    lastFrame.clear();
}

void FrameBuffer::Dump() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "Device         : %s\n", device.c_str());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "Width          : %d\n", width);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "Height         : %d\n", height);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "PixelSize      : %d\n", pixelSize);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "Pixels Wide    : %d\n", pixelsWide);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "Pixels High    : %d\n", pixelsHigh);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "bpp            : %d\n", bitsPerPixel);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "Transition Type: %d\n", transitionType);
}
