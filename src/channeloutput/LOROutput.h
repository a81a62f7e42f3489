#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "channeloutput/ChannelOutput.h"
#include "channeloutput/LORHeartbeat.h"
#include "channeloutput/SerialOutputPort.h"

constexpr int LOR_MAX_CHANNELS = 3840; // 240 units of 16 circuits
constexpr size_t LOR_COMMAND_SIZE = 6;

// The LOR intensity byte of each channel value: 0xF0 off, 0x01 full, (114 - percent) * 2 between.
struct LORIntensityTable {
    LORIntensityTable();
    uint8_t intensity[256];
};

// Fills one intensity command for every channel whose value differs from its last value and lists those channels,
// in channel order from channel first round to the one before it; answers the number of commands. Unit IDs count
// from controllerOffset + 1, 16 circuits a unit. commands needs room for count commands and changed for count entries.
size_t LORFillChangedCommands(uint8_t* commands, uint16_t* changed, const uint8_t* values, const uint8_t* lastValues,
                              int count, int first, int controllerOffset, const LORIntensityTable& table);

// LOR channel controllers on one serial line: a 6-byte intensity command for each channel that changed since the
// last frame, and a heartbeat at most every 300 ms.
class LOROutput : public ChannelOutput {
public:
    LOROutput(unsigned int startChannel, unsigned int channelCount);
    ~LOROutput() override;

    int Init(Json::Value config) override;
    int Close() override;
    int SendData(unsigned char* channelData) override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override;
    void DumpConfig() override;

private:
    std::string deviceName = "UNKNOWN";
    SerialOutputPort port;
    int portSpeed = 19200;
    int controllerOffset = 0;
    int maxIntensity = 255;
    LORHeartbeat heartbeat;
    LORIntensityTable table;
    uint8_t lastValues[LOR_MAX_CHANNELS] = {};
    uint8_t commands[LOR_MAX_CHANNELS * LOR_COMMAND_SIZE];
    uint16_t changed[LOR_MAX_CHANNELS];
    // Where the next frame's commands start: after the last change a full line took, so that on a line too slow for
    // every change the later channels get their turn too.
    int firstChannel = 0;
};
