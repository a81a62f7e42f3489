#include "overlays/PixelOverlayModelFB.h"

#include <cstring>

#include "log.h"

PixelOverlayModelFB::PixelOverlayModelFB(const Json::Value& config)
    : PixelOverlayModel(withThreeChannelsPerNode(config, "Frame-buffer model")),
      frameBuffer(std::make_unique<FrameBuffer>()) {
    if (!frameBuffer->FBInit(config)) {
        LogErr(QLXLogger::INSTANCE.ChannelOut,
               "Error initialzing underlying FrameBuffer for Pixel Overlay Model '%s'\n", name.c_str());
        frameBuffer.reset();
    }
}

// The frame buffer goes first: its draw thread reads the model's pixels.
PixelOverlayModelFB::~PixelOverlayModelFB() {
    frameBuffer.reset();
}

void PixelOverlayModelFB::setData(const uint8_t* data) {
    memcpy(channelData, data, (size_t)width * height * 3);
    setBufferIsDirty(true);
}

void PixelOverlayModelFB::doOverlay(uint8_t*) {
    if (!frameBuffer)
        return;
    if (hasChildren() || dirtyBuffer.load()) {
        // Cleared first: pixels written during the copy are shown on the next frame.
        setBufferIsDirty(false);
        frameBuffer->FBCopyData(channelData, 0);
        frameBuffer->FBStartDraw(IMAGE_TRANSITION_CONFIGURED);
    }
}
