#pragma once

#include <cstdint>

#include <json/json.h>

// The daemon's status report: served on GET /qlxd/status and published on the event bus. Callers pass an empty
// object; members are only set.
void GetCurrentQLXDStatus(Json::Value& result);

// The uptime members of the report for an uptime of the given whole seconds.
void AddUptimeMembers(Json::Value& result, int64_t seconds);
