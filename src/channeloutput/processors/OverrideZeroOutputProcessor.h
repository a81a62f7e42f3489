#pragma once

#include "OutputProcessor.h"

// Gives every channel of a block that carries 0 a fixed value instead.
class OverrideZeroOutputProcessor : public OutputProcessor {
public:
    explicit OverrideZeroOutputProcessor(const Json::Value& config);

    void ProcessData(unsigned char* channelData) const override;
    int getType() const override { return 7; }
    void GetRequiredChannelRanges(const std::function<void(int, int)>& callback) override;
    bool fitsChannelBuffer() const override;

private:
    int start;
    int count;
    unsigned char value;
};
