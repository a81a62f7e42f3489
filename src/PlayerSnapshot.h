#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

#include <json/json.h>

// What the status and schedule reports read of the player (Player::GetSnapshot): made under the player lock, then
// shared and only read.
struct PlayerSnapshot {
    // The members the engine adds to the status report (Playlist::GetCurrentStatus).
    Json::Value current{Json::objectValue};
    std::string name;
    int status = 0; // idle
    bool scheduled = false;
    time_t origStartTime = 0;
    time_t origStopTime = 0;
    time_t startTime = 0;
    time_t stopTime = 0;
    int stopMethod = 0;
    int priority = 0;
    // The count of engine calls it includes, and when it was made.
    uint64_t changes = 0;
    std::chrono::steady_clock::time_point made;
};
