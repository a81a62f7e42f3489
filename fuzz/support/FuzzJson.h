#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "SafeJson.h"
#include "Sequence.h"
#include "jsonutils.h"

// The fuzz bytes read as a JSON object, as a configuration file holds one; false for anything else.
inline bool FuzzJsonObject(const uint8_t* data, size_t size, Json::Value& config) {
    return LoadJsonFromString(std::string(reinterpret_cast<const char*>(data), size), config) && config.isObject();
}

// The output's first channel, counted from 0, as the output set-up hands it over; -1 when the configuration's
// "startChannel" lies outside the channel buffer, which the set-up refuses.
inline int FuzzStartChannel(const Json::Value& config) {
    int start = intOf(memberOf(config, "startChannel"), 1) - 1;
    return start >= 0 && start < QLXD_MAX_CHANNELS ? start : -1;
}
