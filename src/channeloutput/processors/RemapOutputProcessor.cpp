#include "RemapOutputProcessor.h"

#include <algorithm>
#include <cstring>

#include "log.h"

namespace {

// Channels per reversed group, by the reverse setting; 0 where the setting does not reverse.
int groupSize(int reverse) {
    switch (reverse) {
    case 1:
        return 1;
    case 2:
        return 3;
    case 3:
        return 4;
    default:
        return 0;
    }
}

} // namespace

RemapOutputProcessor::RemapOutputProcessor(const Json::Value& config)
    : OutputProcessor(config), source(intKey(config, "source")), destination(intKey(config, "destination")),
      count(intKey(config, "count")), loops(intKey(config, "loops")), reverse(intKey(config, "reverse")) {
    const long long total = static_cast<long long>(count) * loops;
    LogInfo(QLXLogger::INSTANCE.ChannelOut,
            "Remapped Channels:   %d-%lld => %d-%lld (%lld total channels copied in %d loop(s))\n", source,
            lastOf(source, count), destination, lastOf(destination, total), total, loops);
    source = toIndex(source);
    destination = toIndex(destination);
    makeScratch();
}

RemapOutputProcessor::RemapOutputProcessor(int s, int d, int c, int l, int r)
    : source(s), destination(d), count(c), loops(l), reverse(r) {
    makeScratch();
}

void RemapOutputProcessor::makeScratch() {
    // A count beyond the buffer is refused by the list, so its scratch is never needed.
    if (groupSize(reverse) && count > 1 && count <= QLXD_MAX_CHANNELS)
        scratch.resize(count);
}

void RemapOutputProcessor::ProcessData(unsigned char* channelData) const {
    const int group = groupSize(reverse);
    if (reverse != 0 && group == 0)
        return;
    if (count <= 1)
        spreadChannel(channelData);
    else if (reverse == 0)
        copyBlocks(channelData);
    else
        copyReversed(channelData, group);
}

// A single source channel goes to loops consecutive channels.
void RemapOutputProcessor::spreadChannel(unsigned char* channelData) const {
    const unsigned char v = channelData[source];
    for (int i = 0; i < loops; i++)
        channelData[destination + i] = v;
}

void RemapOutputProcessor::copyBlocks(unsigned char* channelData) const {
    for (int i = 0; i < loops; i++)
        memmove(channelData + destination + static_cast<size_t>(i) * count, channelData + source, count);
}

// Groups of the block are reversed into the first destination block; later loops repeat that block. A partial
// group at the end of the block stays as it was in the destination.
void RemapOutputProcessor::copyReversed(unsigned char* channelData, int group) const {
    if (loops <= 0 || scratch.size() != static_cast<size_t>(count))
        return;
    memcpy(scratch.data(), channelData + source, count);
    unsigned char* dest = channelData + destination;
    for (int k = 0; k < count - (group - 1); k += group)
        memcpy(dest + k, scratch.data() + (count - k - group), group);
    for (int i = 1; i < loops; i++)
        memmove(dest + static_cast<size_t>(i) * count, dest, count);
}

void RemapOutputProcessor::GetRequiredChannelRanges(const std::function<void(int, int)>& callback) {
    const long long first = std::min(source, destination);
    const long long last = std::max(source, destination) + static_cast<long long>(count) * loops - 1;
    reportBlock(callback, first, last - first + 1);
}

// Without a loop nothing would be written, yet a single channel would still be read wherever it lies.
std::string RemapOutputProcessor::settingsProblem() const {
    return loops <= 0 ? "loops must be 1 or more, not " + std::to_string(loops) : "";
}

bool RemapOutputProcessor::fitsChannelBuffer() const {
    if (loops <= 0 || (reverse != 0 && groupSize(reverse) == 0))
        return true;
    // A count of 0 or 1 reads one channel and writes one per loop.
    const long long block = std::max(count, 1);
    return blockFits(source, block) && blockFits(destination, block * loops);
}
