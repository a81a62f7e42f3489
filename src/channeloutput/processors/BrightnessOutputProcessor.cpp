/*
 * Works out the result for all 256 byte values once, in the constructor, so that ProcessData only
 * looks up each channel in the table.
 */
#include "BrightnessOutputProcessor.h"

#include <cmath>

#include "ByteTransforms.h"
#include "log.h"

BrightnessOutputProcessor::BrightnessOutputProcessor(const Json::Value& config)
    : OutputProcessor(config), start(intKey(config, "start")), count(intKey(config, "count")),
      brightness(intKey(config, "brightness")), gamma(floatKey(config, "gamma")) {
    LogInfo(QLXLogger::INSTANCE.ChannelOut, "Brightness:   %d-%lld => Brightness:%d   Gamma: %f\n", start,
            lastOf(start, count), brightness, gamma);
    // The log line above shows start as configured; from here on it is the offset ProcessData adds
    // to the buffer.
    start = toIndex(start);
    // Single precision throughout, so every board computes the same table.
    const float f = static_cast<float>(brightness) * 2.55f;
    // With brightness 100 and gamma 2, value 128 gives 255 * 0.502^2, about 64.25, stored as 64.
    // Brightness 200 with gamma 1 takes 128 to 256, which is capped at 255.
    for (int v = 0; v < 256; v++) {
        float x = static_cast<float>(v) / 255.0f;
        float y = f * powf(x, gamma);
        // Not a number (no brightness on an infinite curve) gives 0 like anything below it.
        if (y > 255.0f)
            table[v] = 255;
        else if (y >= 0.0f)
            table[v] = static_cast<unsigned char>(static_cast<int>(roundf(y)) & 0xFF);
        else
            table[v] = 0;
    }
    identity = true;
    for (int v = 0; v < 256; v++)
        identity = identity && table[v] == v;
}

void BrightnessOutputProcessor::ProcessData(unsigned char* channelData) const {
    // A negative count would become a huge size_t in the cast.
    if (!identity && count > 0)
        MapBytes(channelData + start, static_cast<size_t>(count), table.data());
}

void BrightnessOutputProcessor::GetRequiredChannelRanges(const std::function<void(int, int)>& callback) {
    reportBlock(callback, start, count);
}

std::string BrightnessOutputProcessor::settingsProblem() const {
    return std::isnan(gamma) ? "gamma is not a number" : "";
}

bool BrightnessOutputProcessor::fitsChannelBuffer() const {
    return blockFits(start, count);
}
