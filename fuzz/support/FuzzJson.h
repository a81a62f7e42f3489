#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "jsonutils.h"

// The fuzz bytes read as a JSON object, as a configuration file holds one; false for anything else.
inline bool FuzzJsonObject(const uint8_t* data, size_t size, Json::Value& config) {
    return LoadJsonFromString(std::string(reinterpret_cast<const char*>(data), size), config) && config.isObject();
}
