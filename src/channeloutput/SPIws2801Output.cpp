/*
 * Sends a frame over SPI, either straight from the channel buffer or, with "pi36" set to 1,
 * rearranged in a buffer of its own. Init fixes the mode and sizes that buffer before the thread
 * starts; RawSendData then fills and sends it for each frame.
 */
#include "channeloutput/SPIws2801Output.h"

#include <algorithm>
#include <cstring>

#include "SafeJson.h"
#include "Sequence.h"
#include "log.h"

namespace {
constexpr unsigned int PI36_CHANNELS = 36;
constexpr unsigned int PI36_GROUP = 18;
} // namespace

SPIws2801Output::SPIws2801Output(unsigned int start, unsigned int count)
    : SPIChannelOutput("SPIws2801Output", start, count) {}

int SPIws2801Output::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "SPIws2801Output::Init()\n");
    LimitChannelCount("SPIws2801", QLXD_MAX_CHANNELS);
    if (intOf(memberOf(config, "pi36"), 0) == 1) {
        // The frame holds at least 36 bytes, so the offsets n - 36 and n - 18 in BuildPi36Frame
        // never go below zero. It is sized after LimitChannelCount because it takes its length
        // from channelCount.
        pi36 = 1;
        frame.assign(std::max(channelCount, PI36_CHANNELS), 0);
    }
    if (!OpenPort(config, "Invalid Config: No port\n", 1000000))
        return 0;
    return ThreadedChannelOutput::Init(config);
}

unsigned int SPIws2801Output::ReadableChannels() const {
    // A short output still sends 36 channels; those past the channel buffer's end go out dark.
    return std::min<unsigned int>(frame.size(), ChannelsLeftInBuffer());
}

void SPIws2801Output::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    if (!pi36) {
        SPIChannelOutput::GetRequiredChannelRanges(addRange);
        return;
    }
    addRange(startChannel, startChannel + ReadableChannels() - 1);
}

void SPIws2801Output::BuildPi36Frame(const uint8_t* channelData) {
    const size_t n = frame.size();
    const size_t readable = ReadableChannels();
    // Copies channels from..to-1 and zeroes what lies beyond the readable ones. With 20 readable
    // channels, place(18, 36) copies 2 bytes and clears 16.
    auto place = [&](size_t from, size_t to, uint8_t* dest) {
        size_t copied = from < readable ? std::min(to, readable) - from : 0;
        if (copied)
            memcpy(dest, channelData + from, copied);
        memset(dest + copied, 0, to - from - copied);
    };
    // With 50 channels, 36-49 land at bytes 0-13, 18-35 at 14-31 and 0-17 at 32-49. With 36 or
    // fewer the first call moves nothing.
    place(PI36_CHANNELS, n, frame.data());
    place(PI36_GROUP, PI36_CHANNELS, frame.data() + n - PI36_CHANNELS);
    place(0, PI36_GROUP, frame.data() + n - PI36_GROUP);
}

void SPIws2801Output::RawSendData(unsigned char* channelData) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "SPIws2801Output::RawSendData(%p)\n", channelData);
    if (!hasPort())
        return;
    if (!pi36) {
        Transfer(channelData, (int)channelCount);
        return;
    }
    BuildPi36Frame(channelData);
    Transfer(frame.data(), (int)frame.size());
}
