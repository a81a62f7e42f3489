#pragma once

#include <memory>
#include <string>
#include <vector>

#include "channeloutput/ChannelOutput.h"

class PixelOverlayModel;

// Shows a block of channels, 3 a pixel in rows from the top, on a screen through a pixel-overlay model of type "FB",
// and publishes the block as an overlay model of its own while automatic models are on.
class FBMatrixOutput : public ChannelOutput {
public:
    FBMatrixOutput(unsigned int startChannel, unsigned int channelCount);
    ~FBMatrixOutput() override;

    int Init(Json::Value config) override;
    int Close() override;
    void PrepData(unsigned char* channelData) override;
    int SendData(unsigned char* channelData) override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override;
    void DumpConfig() override;

private:
    bool FindModel(const Json::Value& config);

    std::string modelName;
    // Shared with the overlay manager, so that a model deleted or replaced there is not freed under the output.
    std::shared_ptr<PixelOverlayModel> model;
    std::vector<unsigned char> buffer;
    int width = 0;
    int height = 0;
    int inverted = 0;
};
