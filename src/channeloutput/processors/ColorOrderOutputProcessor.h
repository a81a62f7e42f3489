#pragma once

#include "OutputProcessor.h"

// Rewrites the colour order of a run of 3-channel pixels.
class ColorOrderOutputProcessor : public OutputProcessor {
public:
    explicit ColorOrderOutputProcessor(const Json::Value& config);

    void ProcessData(unsigned char* channelData) const override;
    int getType() const override { return 4; }
    void GetRequiredChannelRanges(const std::function<void(int, int)>& callback) override;
    bool fitsChannelBuffer() const override;

private:
    int start;
    int count; // pixels of 3 channels
    int colorOrder;
};
