#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "ColorOrder.h"

// Longest string, and longest run of start nulls, end nulls and pixels together, on one port.
#define MAX_PIXEL_STRING_LENGTH 1600

// One logical string of pixels on a port, or a marker that addresses a smart receiver.
class VirtualString {
public:
    VirtualString();
    // A smart-receiver marker of the given kind (0-3; other kinds send nothing) for receiver `index`.
    VirtualString(int type, int index);

    bool isSmartReceiver() const { return receiverIndex < 128; }
    bool isVantorV5SmartReceiver() const {
        return isSmartReceiver() && leadingZeros == 0 && onesCount == 0 && trailingZeros == 0;
    }
    int channelsPerNode() const;

    int startChannel = 0;
    int pixelCount = 0;
    int groupCount = 0;
    int reverse = 0;
    QLXColorOrder colorOrder = kColorOrderRGB;
    int startNulls = 0;
    int endNulls = 0;
    int zigZag = 0;
    int brightness = 100;
    float gamma = 1.0f;
    std::array<uint8_t, 256> brightnessMap;
    int whiteOffset = -1;
    uint8_t receiverIndex = 255;
    uint8_t leadingZeros = 0;
    uint8_t onesCount = 0;
    uint8_t trailingZeros = 0;
    std::string description;
    int* chMap = nullptr;
    int outputCount = 0;
};

// A window of the port stream during which the line is held low: value 0 opens it at channelOffset, the next
// value 1 closes it.
struct GPIOCommand {
    int port = 0;
    int channelOffset = 0;
    int value = 0;

    bool operator==(const GPIOCommand&) const = default;
};

extern const char* const SMART_RECEIVER_LABELS[6];

// The virtual strings of one pixel port, folded at set-up into a per-byte map of channel indexes and brightness
// tables so that a frame is one table look-up per output byte.
class PixelString {
public:
    explicit PixelString(bool supportsSmartReceivers = false);
    ~PixelString();
    PixelString(const PixelString&) = delete;
    PixelString& operator=(const PixelString&) = delete;

    bool Init(Json::Value config, Json::Value* portConfig = nullptr);
    // channelData is the whole channel buffer including its spare bytes.
    uint8_t* prepareOutput(const uint8_t* channelData);
    // The same channelCount bytes written straight into `out`.
    void prepareOutput(const uint8_t* channelData, uint8_t* out) const;
    void DumpConfig() const;
    // The first and last channel the map reads, reported when they differ; the spare channels past the buffer
    // are not counted.
    void GetRequiredChannelRange(const std::function<void(int, int)>& addRange) const;

    static void AutoCreateOverlayModels(const std::vector<PixelString*>& strings);
    static void AutoCreateOverlayModels(const std::vector<std::unique_ptr<PixelString>>& strings);

    int portNumber = 0;
    int channelCount = 0;
    std::vector<uint8_t> outputBuffer;
    std::vector<VirtualString> virtualStrings;
    std::vector<GPIOCommand> gpioCommands;
    std::vector<int> outputMap;
    std::vector<const uint8_t*> brightnessMaps;
    int smartReceiverType = 0;
    bool supportsSmartReceivers;

private:
    bool ReadVirtualString(const Json::Value& config, VirtualString& vs) const;
    bool ReadGroup(const Json::Value& strings);
    void AddVirtualString(const VirtualString& vs);
    void AddNullPixelString();
    int ReadSmartReceiverGroups(const Json::Value& config);
    void SetupMap(int start, const VirtualString& vs);
    void SetupMarkerMap(int start, const VirtualString& vs);
    void FlipPixels(int first, int last, int step);
    void DumpMap(const char* title) const;
};
