#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <json/json.h>

// The daemon's status report: served on GET /qlxd/status and published on the event bus. Callers pass an empty
// object; members are only set.
void GetCurrentQLXDStatus(Json::Value& result);

// The report as compact JSON text. Reports made while nothing they show has changed share one text.
std::shared_ptr<const std::string> GetCurrentQLXDStatusText();

// The uptime members of the report for an uptime of the given whole seconds.
void AddUptimeMembers(Json::Value& result, int64_t seconds);
