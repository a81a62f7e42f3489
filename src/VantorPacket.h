#pragma once

// The Vantor configuration tool's UDP packets and the board's pass-through SPI frame, as plain bytes.

// Every exchange with a board is one frame of this size in each direction.
constexpr int VANTOR_SPI_FRAME = 32774;
// Set data and pass-through packets, and the stored configuration the board takes.
constexpr int VANTOR_PACKET_SIZE = 1024;
constexpr int VANTOR_PASS_THROUGH_DATA = 1016;

enum class VantorCommand { Ignored, Short, QueryHardware, SetData, GetData, ConfigurePlayer, PassThrough };

struct VantorPacket {
    VantorCommand command = VantorCommand::Ignored;
    // Query, set, get and configure: 0xCC or 0xCD.
    unsigned char family = 0;
    // Pass-through: where the data go, and the data.
    int offset = 0;
    const unsigned char* data = nullptr;
};

// Tells what a received packet of length bytes asks for. A packet too short for what its header announces (a header
// and command byte; 1,024 bytes for set data and pass-through) is Short.
VantorPacket ParseVantorPacket(const unsigned char* packet, int length);

// Bytes 0-6 of a reply: five 0x55, the request's family, the command number.
void VantorReplyHeader(unsigned char* reply, unsigned char family, unsigned char command);

// Fills a zeroed VANTOR_SPI_FRAME-byte frame with the pass-through header and, when they fit after it, the data at
// offset; false when they did not fit and only the header was written.
bool VantorPassThroughFrame(unsigned char* frame, int offset, const unsigned char* data, int length);
