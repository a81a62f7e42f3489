/*
 * Replaces the zeros in a block of channels with a fixed value and leaves other bytes alone.
 * Unlike the holding processor it keeps no state between frames.
 */
#include "OverrideZeroOutputProcessor.h"

#include "log.h"

OverrideZeroOutputProcessor::OverrideZeroOutputProcessor(const Json::Value& config)
    : OutputProcessor(config), start(intKey(config, "start")), count(intKey(config, "count")),
      value(static_cast<unsigned char>(intKey(config, "value") & 0xFF)) {
    LogInfo(QLXLogger::INSTANCE.ChannelOut, "Override Zero Channel Range:   %d-%lld Value: %d\n", start,
            lastOf(start, count), value);
    // The log above needs the 1-based number; the methods below need the index.
    start = toIndex(start);
}

void OverrideZeroOutputProcessor::ProcessData(unsigned char* channelData) const {
    unsigned char* c = channelData + start;
    // Locals and no branches, so the compiler can do many channels at once (the channel bytes may alias members).
    const unsigned char v = value;
    const int n = count;
    // With value 9, the bytes 0, 5, 0 become 9, 5, 9. A count of 0 or less runs no pass.
    for (int i = 0; i < n; i++)
        c[i] = c[i] ? c[i] : v;
}

void OverrideZeroOutputProcessor::GetRequiredChannelRanges(const std::function<void(int, int)>& callback) {
    reportBlock(callback, start, count);
}

bool OverrideZeroOutputProcessor::fitsChannelBuffer() const {
    return blockFits(start, count);
}
