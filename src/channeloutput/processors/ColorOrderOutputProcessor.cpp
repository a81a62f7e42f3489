/*
 * Picks a channel permutation by the configured order and applies it in place to a run of
 * 3-channel pixels; an order without a table row leaves the frame as it is.
 */
#include "ColorOrderOutputProcessor.h"

#include "ByteTransforms.h"
#include "log.h"

namespace {

// For each order, where the new first, second and third channel of a pixel come from.
struct Permutation {
    int order;
    int from[3];
};
// Each digit less one is an entry of from: 231 gives {1, 2, 0}, so a pixel 10, 20, 30 becomes 20,
// 30, 10. 123 needs no row, since it changes nothing.
const Permutation PERMUTATIONS[] = {
    {132, {0, 2, 1}}, {213, {1, 0, 2}}, {231, {1, 2, 0}}, {312, {2, 0, 1}}, {321, {2, 1, 0}},
};

const Permutation* permutationFor(int order) {
    for (const auto& p : PERMUTATIONS) {
        if (p.order == order)
            return &p;
    }
    return nullptr;
}

} // namespace

ColorOrderOutputProcessor::ColorOrderOutputProcessor(const Json::Value& config)
    : OutputProcessor(config), start(intKey(config, "start")), count(intKey(config, "count")),
      colorOrder(intKey(config, "colorOrder")) {
    LogInfo(QLXLogger::INSTANCE.ChannelOut, "Color Order:   %d-%lld => %d\n", start, lastOf(start, count * 3LL),
            colorOrder);
    // Only after the log line, which shows the file's 1-based number.
    start = toIndex(start);
}

void ColorOrderOutputProcessor::ProcessData(unsigned char* channelData) const {
    const Permutation* p = permutationFor(colorOrder);
    if (!p)
        return;
    // A negative count would turn into a huge size_t.
    if (count > 0)
        ReorderPixels(channelData + start, static_cast<size_t>(count), p->from);
}

void ColorOrderOutputProcessor::GetRequiredChannelRanges(const std::function<void(int, int)>& callback) {
    reportBlock(callback, start, int64_t(count) * 3);
}

bool ColorOrderOutputProcessor::fitsChannelBuffer() const {
    return blockFits(start, int64_t(count) * 3);
}
