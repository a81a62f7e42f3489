/*
 * Writes the five-byte heartbeat through the caller's port and stamps the time only after an
 * accepted write, so failures are retried.
 */
#include "channeloutput/LORHeartbeat.h"

#include "common.h"

namespace {
constexpr int64_t LOR_HEARTBEAT_US = 299999;
}

const uint8_t LOR_HEARTBEAT[LOR_HEARTBEAT_SIZE] = {0x00, 0xFF, 0x81, 0x56, 0x00};

void LORHeartbeat::SendIfDue(SerialOutputPort& port) {
    int64_t now = GetTimeMicros();
    if (now - lastHeartbeat > LOR_HEARTBEAT_US && port.fd() > 0 && port.WritePacket(LOR_HEARTBEAT, LOR_HEARTBEAT_SIZE))
        lastHeartbeat = now;
}
