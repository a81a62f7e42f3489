#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "UDPOutputData.h"

constexpr int KINET_PORT = 6038;
constexpr int KINET_V1_HEADER_LEN = 21;
constexpr int KINET_V2_HEADER_LEN = 24;
constexpr int KINET_MAX_CHANNELS = 512;
constexpr int KINET_MAX_PORTS = 255;

// Fill the header of a DMXOUT (version 1) or PORTOUT (version 2) packet for one port; the sequence starts at 0.
void KiNetFillV1Header(uint8_t* header, int port);
void KiNetFillV2Header(uint8_t* header, int port);
// Raises a PORTOUT header's little-endian sequence number by one, carrying through all four bytes.
void KiNetNextSequence(uint8_t* header);

// One KiNet power supply: type 6 sends DMXOUT packets, type 7 PORTOUT packets, one per port of up to 512 channels.
class KiNetOutputData : public UDPOutputData {
public:
    explicit KiNetOutputData(const Json::Value& config);

    bool IsPingable() override { return true; }
    void PrepareData(unsigned char* channelData, UDPOutputMessages& messages) override;
    void PacketSent(int port) override;
    void DumpConfig() override;
    std::string GetOutputTypeString() const override { return "KiNet"; }

    int id;
    int portCount;

private:
    int headerSize() const { return type == 6 ? KINET_V1_HEADER_LEN : KINET_V2_HEADER_LEN; }

    sockaddr_in destination{};
    std::vector<std::array<iovec, 2>> iovecs;
    std::vector<std::array<uint8_t, KINET_V2_HEADER_LEN>> headers;
    // PORTOUT: the sequence field (bytes 8 to 11) of each port's last packet that went out.
    std::vector<std::array<uint8_t, 4>> sentSequence;
};
