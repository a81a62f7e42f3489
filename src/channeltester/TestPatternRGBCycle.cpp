/*
 * Fills the set with one colour and swaps it on each step, using position as a byte offset into
 * colorBytes.
 */
#include "channeltester/TestPatternRGBCycle.h"

#include <cstring>

#include "log.h"

TestPatternRGBCycle::TestPatternRGBCycle() {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "TestPatternRGBCycle::TestPatternRGBCycle()\n");
    patternName = "RGBCycle";
}

TestPatternRGBCycle::~TestPatternRGBCycle() {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "TestPatternRGBCycle::~TestPatternRGBCycle()\n");
}

int TestPatternRGBCycle::SetupTest() {
    memset(buffer.get(), 0, testChannelCount);
    if (parseColors())
        fillPixels(colorBytes.data());
    return TestPatternBase::SetupTest();
}

void TestPatternRGBCycle::CycleData() {
    if (colorCount == 0)
        return;
    position += 3;
    // Three colours take nine bytes, so position runs 0, 3, 6 and then returns to 0.
    if (position >= (int)colorBytes.size())
        position = 0;
    fillPixels(colorBytes.data() + position);
}
