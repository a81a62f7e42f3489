/*
 * Fills the channel set with the repeating colour list and moves it along by one pixel per step,
 * feeding the next colour in at the front.
 */
#include "channeltester/TestPatternRGBChase.h"

#include <cstring>

#include "log.h"

TestPatternRGBChase::TestPatternRGBChase() {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "TestPatternRGBChase::TestPatternRGBChase()\n");
    patternName = "RGBChase";
}

TestPatternRGBChase::~TestPatternRGBChase() {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "TestPatternRGBChase::~TestPatternRGBChase()\n");
}

int TestPatternRGBChase::SetupTest() {
    memset(buffer.get(), 0, testChannelCount);
    if (parseColors()) {
        size_t p = 0;
        for (int i = 0; i < testChannelCount; i += 3) {
            memcpy(buffer.get() + i, colorBytes.data() + p, 3);
            p = (p + 3) % colorBytes.size();
        }
    }
    // The step moves whole pixels, so it needs room for two.
    if (testChannelCount < 6)
        testChannelCount = 6;
    return TestPatternBase::SetupTest();
}

void TestPatternRGBChase::CycleData() {
    if (colorCount == 0)
        return;
    // Source and target overlap, which memcpy does not allow.
    memmove(buffer.get() + 3, buffer.get(), testChannelCount - 3);
    position -= 3;
    // position walks backwards through the list: with three colours A, B, C it goes from 0 to 6,
    // so A B C A becomes C A B C and the sequence stays unbroken.
    if (position < 0)
        position = (int)colorBytes.size() - 3;
    memcpy(buffer.get(), colorBytes.data() + position, 3);
}
