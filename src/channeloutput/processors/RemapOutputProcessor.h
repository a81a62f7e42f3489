#pragma once

#include <vector>

#include "OutputProcessor.h"

// Copies a block of channels to another place, repeated loops times, optionally with the order of its single
// channels, 3-channel pixels or 4-channel pixels reversed (reverse 1, 2 or 3).
class RemapOutputProcessor : public OutputProcessor {
public:
    explicit RemapOutputProcessor(const Json::Value& config);
    // For processors made at run time: source and destination are 0-based channel indices.
    RemapOutputProcessor(int source, int destination, int count, int loops, int reverse);

    void ProcessData(unsigned char* channelData) const override;
    int getType() const override { return 1; }
    void GetRequiredChannelRanges(const std::function<void(int, int)>& callback) override;
    bool fitsChannelBuffer() const override;
    std::string settingsProblem() const override;

    int getSource() const { return source; }
    int getDestination() const { return destination; }
    int getCount() const { return count; }
    int getLoops() const { return loops; }
    int getReverse() const { return reverse; }

private:
    void copyBlocks(unsigned char* channelData) const;
    void copyReversed(unsigned char* channelData, int group) const;
    void spreadChannel(unsigned char* channelData) const;
    void makeScratch();

    int source;
    int destination;
    int count;
    int loops;
    int reverse;
    // The source block set aside before a reversed copy; made at construction so frames allocate nothing.
    mutable std::vector<unsigned char> scratch;
};
