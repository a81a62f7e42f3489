#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "E131SourceId.h"
#include "UDPOutputData.h"

constexpr int E131_PORT = 5568;
constexpr int E131_HEADER_LEN = 126;

// The source id that headers filled from now on carry; set before the output's destinations are made.
void E131SetSourceId(const E131SourceId& id);
// Fills the 126-byte header of an E1.31 data packet for one universe; the sequence number starts at 0.
void E131FillHeader(uint8_t* header, int universe, int channelCount, int priority);

// E1.31 to multicast groups (type 0) or one unicast controller (type 1), one packet per universe.
class E131OutputData : public UDPOutputData {
public:
    explicit E131OutputData(const Json::Value& config);

    bool IsPingable() override { return type == 1; }
    void PrepareData(unsigned char* channelData, UDPOutputMessages& messages) override;
    void PacketSent(int universe) override;
    void DumpConfig() override;
    std::string GetOutputTypeString() const override { return "e1.31"; }

    int id;
    int universeCount;
    int priority;

private:
    std::vector<sockaddr_in> addresses;
    std::vector<std::array<iovec, 2>> iovecs;
    std::vector<std::array<uint8_t, E131_HEADER_LEN>> headers;
    // The sequence number of each universe's last packet that went out.
    std::vector<uint8_t> sentSequence;
};
