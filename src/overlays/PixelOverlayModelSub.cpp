/*
 * Lays a model's pixels onto a rectangle of a parent model instead of the channel buffer. The
 * parent is looked up by name when first needed, then kept as a shared pointer guarded by
 * parentLock. State changes register the rectangle with the parent, and doOverlay pushes the
 * pixels there when either side is dirty.
 */
#include "overlays/PixelOverlayModelSub.h"

#include "SafeJson.h"
#include "log.h"
#include "overlays/PixelOverlayManager.h"

PixelOverlayModelSub::PixelOverlayModelSub(const Json::Value& config)
    : PixelOverlayModel(withThreeChannelsPerNode(config, "Sub-model")) {
    xOffset = intOf(memberOf(config, "XOffset"), 0);
    yOffset = intOf(memberOf(config, "YOffset"), 0);
}

PixelOverlayModelSub::~PixelOverlayModelSub() {
    // The parent must not keep compositing a region of a model that is gone.
    if (auto p = currentParent())
        p->setChildState(name, PixelOverlayState::Disabled, xOffset, yOffset, width, height);
}

// Returns a copy, so the parent stays alive for the caller after parentLock is released.
std::shared_ptr<PixelOverlayModel> PixelOverlayModelSub::currentParent() {
    std::lock_guard<std::mutex> lock(parentLock);
    return parent;
}

bool PixelOverlayModelSub::foundParent() {
    std::lock_guard<std::mutex> lock(parentLock);
    if (parent)
        return true;
    std::string parentName = textOf(memberOf(config, "Parent"));
    parent = PixelOverlayManager::INSTANCE.getModelShared(parentName);
    // A model naming itself as parent would keep itself alive through its own pointer.
    if (parent.get() == this)
        parent.reset();
    if (!parent)
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Unable to find parent\n");
    return parent != nullptr;
}

void PixelOverlayModelSub::forgetParent(const PixelOverlayModel* gone) {
    std::lock_guard<std::mutex> lock(parentLock);
    if (parent.get() == gone)
        parent.reset();
}

void PixelOverlayModelSub::setState(const PixelOverlayState& newState) {
    PixelOverlayModel::setState(newState);
    if (foundParent())
        currentParent()->setChildState(name, newState, xOffset, yOffset, width, height);
}

void PixelOverlayModelSub::setData(const uint8_t* data) {
    if (!foundParent())
        return;
    PixelOverlayModel::setData(data);
    setBufferIsDirty(true);
}

void PixelOverlayModelSub::doOverlay(uint8_t*) {
    if (overlayBufferIsDirty())
        flushOverlayBuffer();
    if (!foundParent())
        return;
    auto p = currentParent();
    // forgetParent may have run since foundParent released the lock.
    if (!p)
        return;
    // A parent awaiting refresh may have new pixels under this region, so unchanged ones are
    // pushed again.
    bool dirty = dirtyBuffer.load() || p->needRefresh();
    if (dirty) {
        p->setData(channelData, xOffset, yOffset, width, height, getState());
        setBufferIsDirty(false);
    }
}
