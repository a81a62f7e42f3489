#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <json/json.h>

#include "Sequence.h"

// A transformation of the channel buffer applied to every frame before the outputs encode it. Channel numbers are
// 0-based absolute indices into the buffer; the JSON constructors turn the file's 1-based numbers into them.
class OutputProcessor {
public:
    OutputProcessor();
    explicit OutputProcessor(const Json::Value& config);
    virtual ~OutputProcessor();
    OutputProcessor(const OutputProcessor&) = delete;
    OutputProcessor& operator=(const OutputProcessor&) = delete;

    virtual void ProcessData(unsigned char* channelData) const = 0;
    virtual int getType() const { return 0; }
    // Calls callback(first, last) with the first and last channel (inclusive) the processor reads or writes.
    virtual void GetRequiredChannelRanges(const std::function<void(int, int)>& callback) = 0;
    virtual void GetRequiredChannelRange(int& min, int& max);

    // True when every channel the processor reads or writes lies inside the channel buffer, so that the list can
    // refuse a configuration that would write outside it.
    virtual bool fitsChannelBuffer() const = 0;
    // Why the settings cannot be used (the list refuses the processor), or empty when they can.
    virtual std::string settingsProblem() const { return ""; }

    std::string description;
    bool active;

protected:
    // Readers for configuration from a file: a member of the wrong kind reads as missing (0) instead of throwing.
    static int intKey(const Json::Value& config, const char* key);
    static float floatKey(const Json::Value& config, const char* key);
    // A configured 1-based channel number as an index; the lowest int stays put rather than overflow.
    static int toIndex(int channelNumber);
    // The last channel of a block, in 64 bits so that no configured numbers overflow.
    static long long lastOf(int first, long long count) { return first + count - 1; }

    // Whether channels first .. first+count-1 lie in the buffer; an empty block always does. 64-bit, so no
    // configured numbers can overflow.
    static bool blockFits(int64_t first, int64_t count);
    // Reports the block first .. first+count-1.
    static void reportBlock(const std::function<void(int, int)>& callback, int64_t first, int64_t count);
};
