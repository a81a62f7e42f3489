#include "OverrideZeroOutputProcessor.h"

#include "log.h"

OverrideZeroOutputProcessor::OverrideZeroOutputProcessor(const Json::Value& config)
    : OutputProcessor(config), start(intKey(config, "start")), count(intKey(config, "count")),
      value(static_cast<unsigned char>(intKey(config, "value") & 0xFF)) {
    LogInfo(QLXLogger::INSTANCE.ChannelOut, "Override Zero Channel Range:   %d-%lld Value: %d\n", start,
            lastOf(start, count), value);
    start = toIndex(start);
}

void OverrideZeroOutputProcessor::ProcessData(unsigned char* channelData) const {
    unsigned char* c = channelData + start;
    for (int i = 0; i < count; i++) {
        if (c[i] == 0)
            c[i] = value;
    }
}

void OverrideZeroOutputProcessor::GetRequiredChannelRanges(const std::function<void(int, int)>& callback) {
    reportBlock(callback, start, count);
}

bool OverrideZeroOutputProcessor::fitsChannelBuffer() const {
    return blockFits(start, count);
}
