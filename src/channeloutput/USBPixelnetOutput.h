#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "channeloutput/SerialOutputPort.h"
#include "channeloutput/ThreadedChannelOutput.h"

constexpr unsigned int PIXELNET_CHANNELS = 4096;
constexpr size_t PIXELNET_MARKER_SIZE = 6; // room for the longer of the two start markers

// Copies count values into a packet's data area, each 0xAA (the start marker) as 0xAB.
void PixelnetFillData(uint8_t* dataArea, const uint8_t* values, size_t count);

// One Pixelnet universe of 4096 channels over a USB serial dongle, one packet a frame: a start marker, then the
// 4096 values. Pixelnet-Lynx takes a one-byte marker at 115200 baud 8N1, Pixelnet-Open a six-byte one at 1000000
// baud 8N2. Nothing is sent again when frames stop.
class USBPixelnetOutput : public ThreadedChannelOutput {
public:
    USBPixelnetOutput(unsigned int startChannel, unsigned int channelCount);
    ~USBPixelnetOutput() override;

    int Init(Json::Value config) override;
    int Close() override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override;
    void DumpConfig() override;
    void RawSendData(unsigned char* channelData) override;

private:
    enum DongleType { UNKNOWN = 0, LYNX = 1, OPEN = 2 };

    std::string deviceName;
    SerialOutputPort port;
    int dongleType = UNKNOWN;
    // The channels beyond the output's own stay zero.
    uint8_t packet[PIXELNET_MARKER_SIZE + PIXELNET_CHANNELS] = {};
    size_t packetStart = 0;
    size_t packetSize = 0;
};
