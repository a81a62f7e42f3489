#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

// A test pattern keeps its own buffer of test data for a set of channels, copies it over the channel buffer in
// every frame and changes it one step every "cycleMS". The channel tester runs one at a time, under its lock.
class TestPatternBase {
public:
    // Colour patterns write whole 3-byte colours, so up to 2 bytes past the channel count.
    static constexpr uint32_t TEST_BUFFER_SIZE = 8388612;

    TestPatternBase();
    virtual ~TestPatternBase();
    TestPatternBase(const TestPatternBase&) = delete;
    TestPatternBase& operator=(const TestPatternBase&) = delete;

    virtual int Init(Json::Value config);
    int Init(std::string configText);
    virtual int SetupTest();
    virtual int OverlayTestData(char* channelData);
    virtual void DumpConfig();
    virtual void CycleData() {}

    int enabled = 0;
    std::string patternName = "basePattern";

    int channelCount() const { return testChannelCount; }
    const std::vector<std::pair<int, int>>& ranges() const { return channelRanges; }
    const uint8_t* testBuffer() const { return buffer.get(); }

protected:
    // Stores the pattern's own keys, setting changed when one differs from the stored value.
    virtual void readPatternKeys(const Json::Value&) {}
    // Whether the pattern has anything to draw; a colour pattern without colours draws nothing.
    virtual bool hasTestData() const { return true; }
    void restartTimer();
    // Writes the 3-byte colour at every pixel of the channel set.
    void fillPixels(const uint8_t* color);
    // Stores the key's low 8 bits when they differ from the stored byte.
    void updateByte(const Json::Value& config, const char* key, uint8_t& stored);

    std::unique_ptr<uint8_t[]> buffer;
    uint64_t nextCycleTime = 0;
    int cycleMS = 0;
    std::string channelSetText;
    int testChannelCount = 0;
    int changed = 0;
    std::vector<std::pair<int, int>> channelRanges;

private:
    void SetChannelSet(const std::string& text);
    bool addRange(int64_t first, int64_t last);
};
