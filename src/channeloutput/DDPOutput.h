#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "UDPOutputData.h"

constexpr int DDP_PORT = 4048;
constexpr int DDP_HEADER_LEN = 10;
constexpr int DDP_MAX_DATA = 1440;

// Fills the 10-byte DDP header of one packet (sequence 0).
void DDPFillHeader(uint8_t* header, bool push, uint32_t offset, uint16_t length);

// One DDP controller; the range is cut into packets of at most 1440 bytes, the last one carrying the push flag.
// Type 4 counts data offsets from the channel buffer's first channel, type 5 from the destination's own.
class DDPOutputData : public UDPOutputData {
public:
    explicit DDPOutputData(const Json::Value& config);

    bool IsPingable() override { return true; }
    void PrepareData(unsigned char* channelData, UDPOutputMessages& messages) override;
    void PacketSent(int packet) override;
    void DumpConfig() override;
    std::string GetOutputTypeString() const override { return "DDP"; }

    // The sequence number of the last packet that went out (0 before the first); numbers run 1 to 15.
    uint8_t sentSequence = 0;

private:
    sockaddr_in destination;
    int packetCount;
    std::vector<std::array<iovec, 2>> iovecs;
    std::vector<std::array<uint8_t, DDP_HEADER_LEN>> headers;
};
