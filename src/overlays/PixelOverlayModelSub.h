#pragma once

#include <memory>
#include <mutex>

#include "overlays/PixelOverlayModel.h"

// A rectangle inside another model: it draws into its own channel data and pushes the rectangle into its parent,
// which composites it as a child region even while the parent itself is disabled.
class PixelOverlayModelSub : public PixelOverlayModel {
public:
    explicit PixelOverlayModelSub(const Json::Value& config);
    ~PixelOverlayModelSub() override;

    void setState(const PixelOverlayState& newState) override;
    void doOverlay(uint8_t* channels) override;
    void setData(const uint8_t* data) override;
    using PixelOverlayModel::setData;

    bool foundParent();
    // The manager drops a parent it deletes; the next use looks the parent up again.
    void forgetParent(const PixelOverlayModel* gone);

private:
    std::shared_ptr<PixelOverlayModel> currentParent();

    std::mutex parentLock;
    std::shared_ptr<PixelOverlayModel> parent;
    int xOffset = 0;
    int yOffset = 0;
};
