#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SPIUtils.h"
#include "channeloutput/PixelString.h"
#include "channeloutput/ThreadedChannelOutput.h"
#include "pins/RaspberryPiModel.h"

// Up to two WS281x strings on the Pi's PWM channels through the WS281x library, and up to two more as raw bytes on
// spidev0.0 and spidev0.1. A pin file chosen by "subType" and the pinout version says where each string goes. The
// library's control block is one per process, so only one such output can run.
class RPIWS281xOutput : public ThreadedChannelOutput {
public:
    static constexpr int MAX_STRINGS = 4;
    // Destinations in stringChannels: the library's PWM channels 0 and 1, then the two SPI devices.
    static constexpr int SPI_DEVICE_0 = 2;

    // readModel tells which board this is; the library starts only on the Raspberry Pi models it supports.
    RPIWS281xOutput(unsigned int startChannel, unsigned int channelCount,
                    RaspberryPiModel::Reader readModel = RaspberryPiModel::ReadOwn);
    ~RPIWS281xOutput() override;

    int Init(Json::Value config) override;
    int Close() override;
    void PrepData(unsigned char* channelData) override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override;
    void OverlayTestData(unsigned char* channelData, int cycleNum, float percentOfCycle, int testType) override;
    bool SupportsTesting() const override { return true; }
    void DumpConfig() override;
    void RawSendData(unsigned char* data) override;

    // The pin file for a subType and "pinoutVersion": the cape's copy in the media folder when it exists, else the
    // one installed with the system; empty when the name cannot be a file name.
    static std::string PinConfigurationPath(const std::string& subType, const std::string& pinoutVersion);

    std::vector<std::unique_ptr<PixelString>> strings;
    // Per kept string its destination: 0 or 1 a PWM channel, 2 or 3 an SPI device, -1 none.
    std::array<int, MAX_STRINGS> stringChannels;
    // Per SPI device: the port, the bytes it sends each frame and their count (0 = device unused).
    std::array<std::unique_ptr<SPIUtils>, 2> spi;
    std::array<std::vector<uint8_t>, 2> spiBuffer;
    std::array<int, 2> spiLength = {0, 0};
    int testCycle = -1;
    int testType = 0;
    float testPercent = 0;

private:
    bool fail(const std::string& log, const std::string& warning);
    bool claimLibrary();
    void releaseLibrary();
    void setUpLibrary();
    bool readStrings(const Json::Value& outputs, const Json::Value& pinOutputs);
    // The destination of string number `number` (from 1) on `pin`; -2 when it has to be skipped.
    int destinationOf(int number, const std::string& pin);
    void moveChannel0ToPWM0();

    RaspberryPiModel::Reader readModel;
    bool ownsLibrary = false;
    bool libraryStarted = false;
};
