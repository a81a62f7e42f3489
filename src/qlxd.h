#pragma once

#include <atomic>
#include <string>

#include <json/json.h>

// State of the daemon process shared by start-up, the main loop, shutdown and the crash handler. Both flags are
// written from HTTP, MQTT and signal-pipe handlers while the main loop reads them.

// The main loop runs while this is non-zero; 0 ends it; -1 once shutdown has begun.
extern std::atomic<int> runMainQLXDLoop;
// Re-execute the daemon after shutdown.
extern std::atomic<bool> restartQLXD;

// The setting "SystemUUID" as read once at start-up; names crash archives.
const std::string& DaemonSystemUUID();

// Writes "/qlx-info.json" of the media directory from what multi-player sync knows of the local systems.
void WriteRuntimeInfoFile(Json::Value systems);
