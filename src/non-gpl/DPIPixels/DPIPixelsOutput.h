#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "FrameBuffer.h"
#include "channeloutput/ChannelOutput.h"
#include "channeloutput/PixelString.h"

// WS281x strings on the 24 data lines of the display parallel interface: every frame-buffer pixel puts 24 bits on
// the lines at the pixel clock, so each WS281x bit is laid out as a high, a data and a low slot of pixels. Latch
// pins let up to three banks of strings share the lines.
class DPIPixelsOutput : public ChannelOutput {
public:
    static constexpr int MAX_PORTS = 52;
    static constexpr int DPI_LINES = 24;

    DPIPixelsOutput(unsigned int startChannel, unsigned int channelCount);
    ~DPIPixelsOutput() override;

    int Init(Json::Value config) override;
    int Close() override;
    void PrepData(unsigned char* channelData) override;
    int SendData(unsigned char* channelData) override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override;
    void OverlayTestData(unsigned char* channelData, int cycleCount, float percentOfCycle, int testType) override;
    bool SupportsTesting() const override { return true; }
    void DumpConfig() override;

    // Bit position (0-23) of a header pin's DPI data line; -1 for pins without one.
    static int GetDPIPinBitPosition(const std::string& name);
    // The 24-bit value that drives only that line high.
    static int DPIValue(int bitPosition) { return 0x800000 >> bitPosition; }

    bool FrameBufferIsConfigured();
    bool InitializeWS281x();
    void InitFrameWS281x();
    void OutputPixelRowWS281x(const uint8_t* rowBytes, int count);
    void CompleteFrameWS281x() {}

    std::string device = "fb1";
    std::string protocol = "ws2811";
    bool windowsPresent = false;
    bool latchMode = false;
    std::vector<uint8_t> rowMask;
    std::vector<std::unique_ptr<PixelString>> strings;
    std::array<int, DPI_LINES> bitPos;
    std::unique_ptr<FrameBuffer> fb;
    int page = -1;
    int stringCount = 0;
    int longestString = 0;
    int longestStringBank0 = 0, longestStringBank1 = 0, longestStringBank2 = 0;
    int firstStringInBank0 = 0, firstStringInBank1 = 0, firstStringInBank2 = 0;
    int curLatch = 0;
    int LatchPinAMask = 0, LatchPinBMask = 0, LatchPinCMask = 0;
    int protoBitsPerLine = 0;
    int bitIndex = 0;
    uint8_t* writePtr = nullptr;
    int lineSkip = 0;
    int slotPixels = 1;
    int testCycle = -1;
    int testType = 0;
    float testPercent = 0;

private:
    // Ports [first, end) of a bank and the byte rows it takes, with its latch bits.
    struct Bank {
        int first, end, rows, latch;
    };
    std::vector<Bank> banks() const;
    std::vector<Bank> bankList;
    std::vector<const uint8_t*> streams;
    bool readPorts(const Json::Value& config, const Json::Value& pinConfig);
    bool checkLines(const std::vector<bool>& ownLine);
    void setUpLatches(const Json::Value& latches);
    void enablePins(const std::vector<std::string>& pinNames);
    void computeBankRows();
    void buildRowMask();
    bool fail(const std::string& log, const std::string& warning);
    void writeSlot(uint8_t*& at, int value, int pixels);
    int highSlotValue(const Bank& bank, int localRow, int dataMask) const;
    bool askForFrameRate(int fps, const std::string& message);
};
