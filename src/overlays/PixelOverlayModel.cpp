#include "overlays/PixelOverlayModel.h"

PixelOverlayModel::PixelOverlayModel(const Json::Value& config)
    : name(config.get("Name", "").asString()), startChannel(config.get("StartChannel", 1).asInt() - 1),
      channelCount(config.get("ChannelCount", 0).asInt()) {}
