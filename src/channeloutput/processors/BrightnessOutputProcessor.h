#pragma once

#include <array>

#include "OutputProcessor.h"

// Scales a block of channels by a brightness percentage along a gamma curve, both folded into one lookup table.
class BrightnessOutputProcessor : public OutputProcessor {
public:
    explicit BrightnessOutputProcessor(const Json::Value& config);

    void ProcessData(unsigned char* channelData) const override;
    int getType() const override { return 3; }
    void GetRequiredChannelRanges(const std::function<void(int, int)>& callback) override;
    bool fitsChannelBuffer() const override;
    std::string settingsProblem() const override;

private:
    int start;
    int count;
    int brightness; // percent
    float gamma;
    std::array<unsigned char, 256> table;
    bool identity = false; // full brightness, gamma 1: nothing to do
};
