#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "SafeJson.h"
#include "channeloutput/ChannelOutput.h"
#include "jsonutils.h"

// The fuzz bytes read as a JSON object, as a configuration file holds one; false for anything else.
inline bool FuzzJsonObject(const uint8_t* data, size_t size, Json::Value& config) {
    return LoadJsonFromString(std::string(reinterpret_cast<const char*>(data), size), config) && config.isObject();
}

// The first channel (from 0) and the channel count the output set-up creates the configured output with, cut to
// the channel buffer as the set-up cuts them; false when the set-up creates no output.
inline bool FuzzOutputChannels(const Json::Value& config, uint32_t& start, uint32_t& count) {
    return ChannelOutput::EntryChannels(config, textOf(memberOf(config, "type")), start, count);
}
