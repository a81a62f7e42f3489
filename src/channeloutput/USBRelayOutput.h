#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "channeloutput/ChannelOutput.h"
#include "channeloutput/SerialOutputPort.h"

// Packs relay states eight to a byte, lowest bit first: a relay is on when its channel is non-zero. Answers the
// number of bytes, (relays + 7) / 8.
size_t RelayPackStates(uint8_t* states, const uint8_t* values, int relays);

// The relay count an ICStation board reports with its answer to the probe byte; 0 for an unknown answer.
int ICStationRelayCount(uint8_t answer);

// The relays of a USB serial relay board at 9600 baud, one per channel. "Bit" boards take the state bytes as they
// are; ICStation boards are first probed for their relay count and then started.
class USBRelayOutput : public ChannelOutput {
public:
    USBRelayOutput(unsigned int startChannel, unsigned int channelCount);
    ~USBRelayOutput() override;

    int Init(Json::Value config) override;
    int Close() override;
    int SendData(unsigned char* channelData) override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override;
    void DumpConfig() override;

private:
    enum BoardKind { UNKNOWN = 0, BIT = 1, ICSTATION = 2 };

    void ProbeICStation();

    std::string deviceName;
    SerialOutputPort port;
    int boardKind = UNKNOWN;
    int relayCount = 0;
    std::vector<uint8_t> states;
};
