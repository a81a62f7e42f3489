#pragma once

#include <string>

#include <json/json.h>

// A named rectangle of pixels mapped onto a run of channels. Only what other subsystems look up exists so far.
class PixelOverlayModel {
public:
    explicit PixelOverlayModel(const Json::Value& config);
    virtual ~PixelOverlayModel() = default;

    const std::string& getName() const { return name; }
    int getStartChannel() const { return startChannel; }
    int getChannelCount() const { return channelCount; }

private:
    std::string name;
    int startChannel; // 0-based
    int channelCount;
};
