/*
 * Fills a block of channels with one byte, whatever the frame carried there.
 */
#include "SetValueOutputProcessor.h"

#include <cstring>

#include "log.h"

SetValueOutputProcessor::SetValueOutputProcessor(const Json::Value& config)
    : OutputProcessor(config), start(intKey(config, "start")), count(intKey(config, "count")),
      value(intKey(config, "value")) {
    LogInfo(QLXLogger::INSTANCE.ChannelOut, "Set Channel Value:   %d-%lld => %d\n", start, lastOf(start, count), value);
    start = toIndex(start);
}

void SetValueOutputProcessor::ProcessData(unsigned char* channelData) const {
    // memset takes its length as size_t, so a negative count must not reach it. The mask keeps the
    // low 8 bits: 300 writes 44, though the log shows 300.
    if (count > 0)
        memset(channelData + start, value & 0xFF, count);
}

void SetValueOutputProcessor::GetRequiredChannelRanges(const std::function<void(int, int)>& callback) {
    reportBlock(callback, start, count);
}

bool SetValueOutputProcessor::fitsChannelBuffer() const {
    return blockFits(start, count);
}
