/*
 * Base of the processors: configuration readers that fall back to 0, and the block arithmetic with
 * which derived classes check and report their channels.
 */
#include "OutputProcessor.h"

#include <climits>

#include "SafeJson.h"

OutputProcessor::OutputProcessor() : active(true) {}

// A missing "active" reads as 0, so the processor starts inactive.
OutputProcessor::OutputProcessor(const Json::Value& config) : active(intKey(config, "active") != 0) {
    const Json::Value& d = memberOf(config, "desription");
    if (d.isString())
        description = d.asString();
}

OutputProcessor::~OutputProcessor() = default;

void OutputProcessor::GetRequiredChannelRange(int& min, int& max) {
    min = 0;
    max = QLXD_MAX_CHANNELS;
}

int OutputProcessor::intKey(const Json::Value& config, const char* key) {
    return intOf(memberOf(config, key), 0);
}

float OutputProcessor::floatKey(const Json::Value& config, const char* key) {
    return floatOf(memberOf(config, key), 0.0f);
}

int OutputProcessor::toIndex(int channelNumber) {
    return channelNumber == INT_MIN ? channelNumber : channelNumber - 1;
}

bool OutputProcessor::blockFits(int64_t first, int64_t count) {
    // An empty block passes wherever it starts, so ProcessData must touch nothing for it.
    return count <= 0 || (first >= 0 && first + count <= QLXD_MAX_CHANNELS);
}

void OutputProcessor::reportBlock(const std::function<void(int, int)>& callback, int64_t first, int64_t count) {
    // The end is inclusive: first 10 and count 3 report 10 and 12.
    callback(static_cast<int>(first), static_cast<int>(first + count - 1));
}
