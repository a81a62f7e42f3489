#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ChannelOutput.h"
#include "GenericUDPLayout.h"
#include "UDPOutputData.h"

// One UDP target whose packets follow a user-written layout; built by the GenericUDP output and sent by the UDP
// output with its other destinations.
class GenericUDPOutputData : public UDPOutputData {
public:
    explicit GenericUDPOutputData(const Json::Value& config);

    bool IsPingable() override { return !broadcast; }
    void PrepareData(unsigned char* channelData, UDPOutputMessages& messages) override;
    void DumpConfig() override {}
    std::string GetOutputTypeString() const override { return "GenericUDP"; }

    int port;
    bool broadcast = false;
    std::string tokens;

private:
    sockaddr_in destination{};
    GenericUDPLayout layout;
    std::vector<iovec> iovecs;
    unsigned int packetLength = 0;
};

// The "GenericUDP" channel output: it only hands its destination to the running UDP output.
class GenericUDPOutput : public ChannelOutput {
public:
    GenericUDPOutput(unsigned int startChannel, unsigned int channelCount);

    int Init(Json::Value config) override;
    int SendData(unsigned char*) override { return 0; }
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override;
};
