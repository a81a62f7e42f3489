#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "channeloutput/SerialOutputPort.h"
#include "channeloutput/ThreadedChannelOutput.h"

// The channel values framed by a configured header and footer text, taken byte for byte.
class GenericSerialPacket {
public:
    void Build(const std::string& header, const std::string& footer, size_t channelCount);
    // Copies the values between header and footer; answers the packet.
    const uint8_t* Fill(const uint8_t* values);
    size_t size() const { return bytes.size(); }
    size_t headerSize() const { return header; }

private:
    std::vector<uint8_t> bytes;
    size_t header = 0;
    size_t channels = 0;
};

// Any serial device that takes a header, the channel values and a footer, one packet a frame; nothing is sent
// again when frames stop.
class GenericSerialOutput : public ThreadedChannelOutput {
public:
    GenericSerialOutput(unsigned int startChannel, unsigned int channelCount);
    ~GenericSerialOutput() override;

    int Init(Json::Value config) override;
    int Close() override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override;
    void DumpConfig() override;
    void RawSendData(unsigned char* channelData) override;

private:
    std::string deviceName = "UNKNOWN";
    SerialOutputPort port;
    int speed = 9600;
    std::string header;
    std::string footer;
    GenericSerialPacket packet;
};
