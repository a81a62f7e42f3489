#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "channeloutput/SerialOutputPort.h"
#include "channeloutput/ThreadedChannelOutput.h"

constexpr unsigned int DMX_MAX_CHANNELS = 512;
// Where a Pro dongle's "send DMX packet" message carries the first channel.
constexpr size_t DMX_PRO_DATA_OFFSET = 5;

// Writes the header (label 6, length channelCount + 1, start code 0) and the end byte of a Pro dongle's message
// around channelCount values already at message + DMX_PRO_DATA_OFFSET; answers the message's length.
size_t DMXProWrap(uint8_t* message, size_t channelCount);

// One DMX universe through a USB serial dongle: a Pro dongle takes framed messages at 115200 baud, on an Open
// dongle the output makes the line signal itself (break, then start code and channels at 250000 baud, 8N2). The
// last frame is written again whenever no new one came within 250 ms.
class USBDMXOutput : public ThreadedChannelOutput {
public:
    USBDMXOutput(unsigned int startChannel, unsigned int channelCount);
    ~USBDMXOutput() override;

    int Init(Json::Value config) override;
    int Close() override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override;
    void DumpConfig() override;
    void RawSendData(unsigned char* channelData) override;
    void WaitTimedOut() override;

protected:
    // The Open dongle's line control, apart so that a test can stand in where a pseudo-terminal has none.
    virtual int ResetRTS(int fd);
    virtual void SendBreak(int fd);

private:
    enum DongleType { UNKNOWN = 0, PRO = 1, OPEN = 2 };

    int dongleType = UNKNOWN;
    std::string deviceName = "UNKNOWN";
    SerialOutputPort port;
    uint8_t frame[DMX_PRO_DATA_OFFSET + DMX_MAX_CHANNELS + 2] = {};
    size_t dataOffset = 1;
    size_t sendLength = 0;
};
