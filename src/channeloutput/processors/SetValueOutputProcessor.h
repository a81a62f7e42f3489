#pragma once

#include "OutputProcessor.h"

// Sets a block of channels to one value.
class SetValueOutputProcessor : public OutputProcessor {
public:
    explicit SetValueOutputProcessor(const Json::Value& config);

    void ProcessData(unsigned char* channelData) const override;
    int getType() const override { return 2; }
    void GetRequiredChannelRanges(const std::function<void(int, int)>& callback) override;
    bool fitsChannelBuffer() const override;

private:
    int start;
    int count;
    int value; // its low 8 bits are written
};
