#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "PixelString.h"

// Test data drawn straight into a port's stream instead of the channel buffer's colours. Testers are static
// instances picked by test type; the output calls prepareTestData once per frame and createTestData per port.
class PixelStringTester {
public:
    virtual ~PixelStringTester() = default;

    virtual void prepareTestData(int cycleCount, float percentOfCycle);
    // Returns the port's outputBuffer; channelData (the whole channel buffer) only feeds smart-receiver markers.
    virtual uint8_t* createTestData(PixelString* ps, int cycleCount, float percentOfCycle, const uint8_t* channelData,
                                    uint32_t& newLength) = 0;

    // Copies a marker's normal bytes, so receivers stay addressed during a test.
    void fillInSmartReceiver(PixelString* ps, const VirtualString& vs, const uint8_t* channelData, uint32_t& mapIndex,
                             uint8_t*& out) const;

    // Null for 0 and every type without a tester.
    static PixelStringTester* getPixelStringTester(int type);
    // The tester of a frame, prepared for it; null when no test runs (type 0, a negative cycle or no such tester).
    static PixelStringTester* getFrameTester(int type, int cycleCount, float percentOfCycle);
};

// Testers that draw every ordinary pixel of the port, one after the other, nulls taking no room.
class PatternPixelStringTester : public PixelStringTester {
public:
    uint8_t* createTestData(PixelString* ps, int cycleCount, float percentOfCycle, const uint8_t* channelData,
                            uint32_t& newLength) override;

protected:
    struct Frame {
        const PixelString* ps;
        int cycleCount;
        float percentOfCycle;
    };
    virtual void beginPort(PixelString* ps) const;
    // portPixel counts the port's ordinary pixels from 0, stringPixel the string's own.
    virtual void drawPixel(const Frame& frame, const VirtualString& vs, uint8_t* pixel, int portPixel,
                           int stringPixel) const = 0;

    // Three colour bytes as given, skipping a white byte; through the string's table.
    static void writeColour(const VirtualString& vs, uint8_t* pixel, const uint8_t* rgb);
    // Every byte of the pixel at full level.
    static void writeLit(const VirtualString& vs, uint8_t* pixel);
};

class OutputPortNumberPixelStringTester : public PatternPixelStringTester {
public:
    static OutputPortNumberPixelStringTester INSTANCE;

protected:
    void drawPixel(const Frame& frame, const VirtualString& vs, uint8_t* pixel, int portPixel,
                   int stringPixel) const override;
};

class PixelCountPixelStringTester : public PatternPixelStringTester {
public:
    static PixelCountPixelStringTester INSTANCE_BYPORT;
    static PixelCountPixelStringTester INSTANCE_BYSTRING;

    explicit PixelCountPixelStringTester(bool byString) : byString(byString) {}

protected:
    void drawPixel(const Frame& frame, const VirtualString& vs, uint8_t* pixel, int portPixel,
                   int stringPixel) const override;

private:
    bool byString;
};

class PixelFadeStringTester : public PatternPixelStringTester {
public:
    static PixelFadeStringTester INSTANCE_RED;
    static PixelFadeStringTester INSTANCE_GREEN;
    static PixelFadeStringTester INSTANCE_BLUE;
    static PixelFadeStringTester INSTANCE_WHITE;

    explicit PixelFadeStringTester(int colour) : colour(colour) {}

    // The level at that point of the cycle: 1 up to 255 at the middle and back to 1, never 0.
    static uint8_t fadeLevel(float percentOfCycle);

protected:
    void beginPort(PixelString* ps) const override;
    void drawPixel(const Frame& frame, const VirtualString& vs, uint8_t* pixel, int portPixel,
                   int stringPixel) const override;

private:
    int colour;
};

// Counts the real pixels on each port from the port currents the output monitor reads: lights blocks of ten
// pixels until a block draws no current, then steps back pixel by pixel (test type 999).
class CurrentBasedPixelCountPixelStringTester : public PixelStringTester {
public:
    static CurrentBasedPixelCountPixelStringTester INSTANCE;

    static constexpr int NEVER_RUN = -1;
    static constexpr int ALL_GROUPS_DONE = 999;

    void prepareTestData(int cycleCount, float percentOfCycle) override;
    uint8_t* createTestData(PixelString* ps, int cycleCount, float percentOfCycle, const uint8_t* channelData,
                            uint32_t& newLength) override;

    // 0 idle (never run), 1 running, 2 done.
    int getCurrentStatus() const;

    std::atomic<int> state{NEVER_RUN};
    int frameCounter = 0;
    int64_t phaseStart = 0;
    int64_t now = 0;
    std::vector<float> currents;
    std::vector<float> baseline;
    std::vector<int> counts;
    std::vector<int> inGroup;
    std::vector<int> configured;
    int group = 0;
    // Milliseconds; replaceable so the phases can be stepped without waiting.
    std::function<int64_t()> clock;

private:
    void readCurrents();
    void lengthenTo(size_t ports);
    bool groupPort(size_t port) const { return port < inGroup.size() && inGroup[port] == 1; }
    void measureBaseline();
    void scanBlocks();
    void refine();
    void reportGroup();
};
