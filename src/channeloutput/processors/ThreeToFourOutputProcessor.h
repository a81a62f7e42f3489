#pragma once

#include "OutputProcessor.h"

// Expands a run of RGB pixels in place into RGBW pixels, optionally moving the common part of the colour to white.
class ThreeToFourOutputProcessor : public OutputProcessor {
public:
    explicit ThreeToFourOutputProcessor(const Json::Value& config);

    void ProcessData(unsigned char* channelData) const override;
    int getType() const override { return 6; }
    void GetRequiredChannelRanges(const std::function<void(int, int)>& callback) override;
    bool fitsChannelBuffer() const override;

private:
    int start;
    int count; // pixels
    int colorOrder;
    int algorithm;
};
