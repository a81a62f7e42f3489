#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "channeloutput/ThreadedChannelOutput.h"
#include "channeloutput/USBBackend.h"

constexpr unsigned int UDMX_MAX_CHANNELS = 512;

// One DMX universe through a uDMX USB dongle: each frame is one vendor control transfer carrying the start code and
// the channels, and the last frame goes again when no new one came within 250 ms. The dongle is found by its
// vendor and product IDs; the last one listed wins.
class UDMXOutput : public ThreadedChannelOutput {
public:
    UDMXOutput(unsigned int startChannel, unsigned int channelCount,
               std::unique_ptr<USBBackend> usb = MakeLibUSBBackend());
    ~UDMXOutput() override;

    static bool isValidDevice(uint16_t vendor, uint16_t product);

    int Init(Json::Value config) override;
    int Close() override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override;
    void DumpConfig() override;
    void RawSendData(unsigned char* channelData) override;
    void WaitTimedOut() override;

private:
    std::unique_ptr<USBBackend> usb;
    int device = -1; // index in the backend's device list
    bool handleOpen = false;
    uint8_t frame[UDMX_MAX_CHANNELS + 1] = {}; // start code 0, then the channels
    size_t dataOffset = 1;
    size_t frameLength = 0;
};
