#pragma once

#include <cstddef>
#include <cstdint>

// Views of received E1.31, ArtDmx and DDP datagrams. Every length is checked against the bytes received: data
// points into the datagram and never reaches past it, and a datagram shorter than its header is an error.

struct E131Packet {
    enum Kind { DATA, SYNC, ERROR };
    Kind kind = ERROR;
    int vector = -1;    // low byte of the root-layer vector, -1 when the datagram is too short to have one
    int subVector = -1; // start code of a data packet, framing-layer vector of an extended one; -1 when absent
    int universe = 0;
    uint8_t sequence = 0;
    uint32_t announced = 0; // low 12 bits of the root layer's flags-and-length field
    const uint8_t* data = nullptr;
    uint32_t length = 0; // channel bytes received after the header
};
E131Packet ParseE131Packet(const uint8_t* datagram, size_t length);

struct ArtDmxPacket {
    bool valid = false;
    int universe = 0; // 15-bit port address
    uint8_t sequence = 0;
    uint32_t announced = 0;    // the announced length, 15 bits
    uint32_t ignoredBytes = 0; // the announced length as unconfigured universes count it, 12 bits
    const uint8_t* data = nullptr;
    uint32_t length = 0; // min(announced, bytes received after the header)
};
ArtDmxPacket ParseArtDmxPacket(const uint8_t* datagram, size_t length);

struct DDPPacket {
    enum Kind { DATA, OTHER_ID, ERROR };
    Kind kind = ERROR;
    uint8_t flags = 0;
    uint8_t sequence = 0; // 0: none
    int id = 0;
    uint32_t offset = 0;
    const uint8_t* data = nullptr;
    // min(announced, bytes received after the header), cut at the end of the channel buffer.
    uint32_t length = 0;
    bool push = false;
};
// channelLimit: the channels data may reach; data starting at or beyond it is an error.
DDPPacket ParseDDPPacket(const uint8_t* datagram, size_t length, uint32_t channelLimit);
