#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "channeloutput/ChannelOutput.h"
#include "channeloutput/LORHeartbeat.h"
#include "channeloutput/SerialOutputPort.h"

constexpr int LOR_ENHANCED_MAX_UNIT_CHANNELS = 510; // 170 pixels a unit
constexpr size_t LOR_ENHANCED_MESSAGE_SIZE = 520;

struct LOREnhancedOutputUnit {
    int unitId = 1;
    int pixelCount = 0;
    int lorStartPixel = 0; // first pixel addressed, from 1; 0 addresses pixel 1 too
    int startAddress = 0;  // first channel taken, from 1 within the output
};

// Builds the enhanced message that sets a unit's pixels from values (the output's channels): header, the start
// offset and the data in runs (value 0 sent as 1, so no data byte is 0x00), then the closing 0x00. Answers its
// length. The unit must have passed LOREnhancedOutput's checks, which keep the message inside
// LOR_ENHANCED_MESSAGE_SIZE.
size_t LOREnhancedFillMessage(uint8_t* message, const LOREnhancedOutputUnit& unit, const uint8_t* values);

// LOR pixel controllers on one serial line: every frame one message a configured unit with a run of its RGB
// values, and the LOR heartbeat at most every 300 ms.
class LOREnhancedOutput : public ChannelOutput {
public:
    LOREnhancedOutput(unsigned int startChannel, unsigned int channelCount);
    ~LOREnhancedOutput() override;

    int Init(Json::Value config) override;
    int Close() override;
    int SendData(unsigned char* channelData) override;
    void SendUnitData(const unsigned char* channelData, const LOREnhancedOutputUnit& unit);
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override;
    void DumpConfig() override;

private:
    bool InsideOutput(const LOREnhancedOutputUnit& unit) const;

    std::string deviceName = "UNKNOWN";
    SerialOutputPort port;
    int portSpeed = 500000;
    LORHeartbeat heartbeat;
    std::vector<LOREnhancedOutputUnit> units;
    uint8_t message[LOR_ENHANCED_MESSAGE_SIZE];
};
