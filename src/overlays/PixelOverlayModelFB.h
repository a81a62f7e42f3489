#pragma once

#include <memory>

#include "FrameBuffer.h"
#include "overlays/PixelOverlayModel.h"

// A model shown on a display: its pixels go to a frame buffer instead of the channel buffer, so everything that
// draws on models (effects, images, video, other processes) can draw on a screen.
class PixelOverlayModelFB : public PixelOverlayModel {
public:
    // The one configuration sets up both the model and its frame buffer; without a display the model is inert.
    explicit PixelOverlayModelFB(const Json::Value& config);
    ~PixelOverlayModelFB() override;

    void doOverlay(uint8_t* channels) override;
    void setData(const uint8_t* data) override;
    using PixelOverlayModel::setData;

    // Null when the display could not be set up.
    FrameBuffer* getFrameBuffer() const { return frameBuffer.get(); }

private:
    std::unique_ptr<FrameBuffer> frameBuffer;
};
