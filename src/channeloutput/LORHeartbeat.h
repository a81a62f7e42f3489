#pragma once

#include <cstddef>
#include <cstdint>

#include "channeloutput/SerialOutputPort.h"

constexpr size_t LOR_HEARTBEAT_SIZE = 5;
extern const uint8_t LOR_HEARTBEAT[LOR_HEARTBEAT_SIZE];

// The heartbeat that keeps LOR controllers listening, at most one every 300 ms; both LOR outputs send it.
class LORHeartbeat {
public:
    // Writes the heartbeat when the last one is more than 299,999 µs old, or none went out yet; one the line did not
    // take goes out at the next call.
    void SendIfDue(SerialOutputPort& port);
    int64_t last() const { return lastHeartbeat; }

private:
    int64_t lastHeartbeat = 0;
};
