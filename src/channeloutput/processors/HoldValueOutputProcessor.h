#pragma once

#include <vector>

#include "OutputProcessor.h"

// Holds each channel of a block at its last non-zero value while the frame carries 0 there.
class HoldValueOutputProcessor : public OutputProcessor {
public:
    explicit HoldValueOutputProcessor(const Json::Value& config);

    void ProcessData(unsigned char* channelData) const override;
    int getType() const override { return 5; }
    void GetRequiredChannelRanges(const std::function<void(int, int)>& callback) override;
    bool fitsChannelBuffer() const override;

private:
    int start;
    int count;
    // Changed by every frame; the list runs processors only under its mutex. 0 until a channel is first non-zero.
    mutable std::vector<unsigned char> held;
};
