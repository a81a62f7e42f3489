#include "HoldValueOutputProcessor.h"

#include <algorithm>

#include "log.h"

HoldValueOutputProcessor::HoldValueOutputProcessor(const Json::Value& config)
    : OutputProcessor(config), start(intKey(config, "start")), count(intKey(config, "count")),
      // A count beyond the buffer is refused by the list; its store is never used, so it need not be made.
      held(std::clamp(count, 0, QLXD_MAX_CHANNELS), 0) {
    LogInfo(QLXLogger::INSTANCE.ChannelOut, "Hold Channel Values:   %d-%lld\n", start, lastOf(start, count));
    start = toIndex(start);
}

void HoldValueOutputProcessor::ProcessData(unsigned char* channelData) const {
    unsigned char* c = channelData + start;
    const int n = static_cast<int>(held.size());
    unsigned char* h = held.data();
    // Without branches, so the compiler can do many channels at once.
    for (int i = 0; i < n; i++) {
        const unsigned char v = c[i] ? c[i] : h[i];
        h[i] = v;
        c[i] = v;
    }
}

void HoldValueOutputProcessor::GetRequiredChannelRanges(const std::function<void(int, int)>& callback) {
    reportBlock(callback, start, count);
}

bool HoldValueOutputProcessor::fitsChannelBuffer() const {
    return blockFits(start, count);
}
