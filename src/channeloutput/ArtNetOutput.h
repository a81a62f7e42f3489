#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "UDPOutputData.h"

constexpr int ARTNET_DMX_HEADER_LEN = 18;
constexpr int ARTNET_SYNC_LEN = 14;

// Fills the 18-byte ArtDmx header of one universe (sequence 0).
void ArtNetFillDmxHeader(uint8_t* header, int universe, int channelCount);
// Fills the 14-byte ArtSync packet.
void ArtNetFillSync(uint8_t* packet);

// Art-Net to the broadcast address (type 2) or one unicast controller (type 3): one ArtDmx packet per universe,
// and one ArtSync per frame shared by every Art-Net destination.
class ArtNetOutputData : public UDPOutputData {
public:
    explicit ArtNetOutputData(const Json::Value& config);

    bool IsPingable() override { return type == 3; }
    void PrepareData(unsigned char* channelData, UDPOutputMessages& messages) override;
    void PostPrepareData(unsigned char* channelData, UDPOutputMessages& messages) override;
    void PacketSent(int universe) override;
    void DumpConfig() override;
    std::string GetOutputTypeString() const override { return "ArtNet"; }

    int id;
    int universeCount;
    // The sequence number of the last frame of which a packet went out (0 before the first).
    uint8_t sentSequence = 0;

private:
    bool socketReady(UDPOutputMessages& messages);

    sockaddr_in destination;
    std::vector<std::array<iovec, 2>> iovecs;
    std::vector<std::array<uint8_t, ARTNET_DMX_HEADER_LEN>> headers;
};
