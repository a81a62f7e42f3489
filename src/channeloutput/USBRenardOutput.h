#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "channeloutput/ChannelOutput.h"
#include "channeloutput/SerialOutputPort.h"

// Channels that fit one Renard frame at a line speed; 0 for a speed without an entry.
int RenardMaxChannels(int speed);
// Bytes of the packet for count channels: sync and address, then a pad byte before every block of up to 100.
size_t RenardPacketSize(size_t count);
// Fills the packet 7E 80, then 7D and up to 100 values a block. Values that are control bytes are replaced by their
// neighbours (7D and 7E by 7C, 7F by 80). Answers RenardPacketSize(count).
size_t RenardFillPacket(uint8_t* packet, const uint8_t* values, size_t count);

// Renard controllers on one serial line: every frame one packet of the output's channels; how many fit a frame is
// fixed by the line speed.
class USBRenardOutput : public ChannelOutput {
public:
    USBRenardOutput(unsigned int startChannel, unsigned int channelCount);
    ~USBRenardOutput() override;

    int Init(Json::Value config) override;
    int Close() override;
    int SendData(unsigned char* channelData) override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override;
    void DumpConfig() override;

private:
    std::string deviceName = "UNKNOWN";
    SerialOutputPort port;
    int maxChannels = 0;
    int speed = 0;
    std::string serialParameters = "8N1";
    std::unique_ptr<uint8_t[]> packet;
};
