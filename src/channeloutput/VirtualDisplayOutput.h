#pragma once

#include <memory>
#include <string>

#include "channeloutput/VirtualDisplayBaseOutput.h"

class PixelOverlayModel;

// Shows the virtual display on a local screen: each frame it paints the mapped pixels into a pixel-overlay model of
// type "FB", named in the configuration or made for a given device and size, over the background picture.
class VirtualDisplayOutput : public VirtualDisplayBaseOutput {
public:
    VirtualDisplayOutput(unsigned int startChannel, unsigned int channelCount);
    ~VirtualDisplayOutput() override;

    int Init(Json::Value config) override;
    int Close() override;
    int SendData(unsigned char* channelData) override;
    // The map's channels count from the output's first channel, as SendData reads them.
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override;

private:
    bool FindModel(const Json::Value& config);

    std::string modelName;
    // Shared with the overlay manager, so that a model deleted or replaced there is not freed under the output.
    std::shared_ptr<PixelOverlayModel> model;
};
