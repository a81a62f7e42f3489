// Arbitrary datagrams as bridge input: the E1.31, ArtDmx and DDP views must never point outside the datagram
// or, for DDP, past the end of the channel buffer.
#include <cstdint>
#include <cstdlib>

#include "BridgePackets.h"

namespace {

constexpr uint32_t CHANNELS = 8388608;

void checkInside(const uint8_t* data, size_t size, const uint8_t* at, uint32_t length) {
    if (length == 0)
        return;
    if (at < data || at + length > data + size)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    E131Packet e = ParseE131Packet(data, size);
    if (e.kind == E131Packet::DATA)
        checkInside(data, size, e.data, e.length);
    ArtDmxPacket a = ParseArtDmxPacket(data, size);
    if (a.valid) {
        checkInside(data, size, a.data, a.length);
        if (a.length > a.announced)
            abort();
    }
    DDPPacket d = ParseDDPPacket(data, size, CHANNELS);
    if (d.kind == DDPPacket::DATA) {
        checkInside(data, size, d.data, d.length);
        if ((uint64_t)d.offset + d.length > CHANNELS)
            abort();
    }
    // Every byte read at the datagram's end: a read past it shows under AddressSanitizer.
    uint8_t* copy = (uint8_t*)malloc(size ? size : 1);
    for (size_t i = 0; i < size; i++)
        copy[i] = data[i];
    ParseE131Packet(copy, size);
    ParseArtDmxPacket(copy, size);
    ParseDDPPacket(copy, size, CHANNELS);
    free(copy);
    return 0;
}
