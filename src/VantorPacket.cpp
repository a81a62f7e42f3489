/*
 * Turns raw packet bytes into a command, and builds reply and frame bytes, without I/O or shared
 * state. Parsing tells two packet shapes apart by five repeated lead-in bytes and the marker after
 * them. The data pointer it yields for pass-through aims into the caller's packet, so that buffer
 * must outlive the result. The two writers fill buffers the caller owns.
 */
#include "VantorPacket.h"

#include <cstring>

namespace {

constexpr int HEADER_AND_COMMAND = 7;
constexpr int PASS_THROUGH_HEADER = 6;

bool repeats(const unsigned char* p, unsigned char value) {
    for (int i = 0; i < 5; i++)
        if (p[i] != value)
            return false;
    return true;
}

} // namespace

VantorPacket ParseVantorPacket(const unsigned char* packet, int length) {
    VantorPacket result;
    if (!packet || length < HEADER_AND_COMMAND) {
        result.command = VantorCommand::Short;
        return result;
    }
    if (repeats(packet, 0xCC) && packet[5] == 0x55) {
        if (length < VANTOR_PACKET_SIZE) {
            result.command = VantorCommand::Short;
            return result;
        }
        result.command = VantorCommand::PassThrough;
        // Low byte first: 0x10 then 0x02 give 16 + 512 = 528. The result can reach 65535, beyond a
        // frame's end, so the range check is left to VantorPassThroughFrame.
        result.offset = packet[6] + 256 * packet[7];
        result.data = packet + 8;
        return result;
    }
    if (!repeats(packet, 0x55) || (packet[5] != 0xCC && packet[5] != 0xCD))
        return result;
    result.family = packet[5];
    switch (packet[6]) {
    case 0:
        result.command = VantorCommand::QueryHardware;
        break;
    case 1:
        result.command = length < VANTOR_PACKET_SIZE ? VantorCommand::Short : VantorCommand::SetData;
        break;
    case 2:
        result.command = VantorCommand::GetData;
        break;
    case 3:
        result.command = VantorCommand::ConfigurePlayer;
        break;
    default:
        break;
    }
    return result;
}

void VantorReplyHeader(unsigned char* reply, unsigned char family, unsigned char command) {
    memset(reply, 0x55, 5);
    reply[5] = family;
    reply[6] = command;
}

bool VantorPassThroughFrame(unsigned char* frame, int offset, const unsigned char* data, int length) {
    memset(frame, 0xCC, 5);
    frame[5] = 0x55;
    // With 1016 data bytes the largest offset that fits is 32774 - 6 - 1016 = 31752.
    if (offset < 0 || length < 0 || PASS_THROUGH_HEADER + offset + length > VANTOR_SPI_FRAME)
        return false;
    memcpy(frame + PASS_THROUGH_HEADER + offset, data, length);
    return true;
}
