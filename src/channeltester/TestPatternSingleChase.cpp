#include "channeltester/TestPatternSingleChase.h"

#include <algorithm>
#include <cstring>

#include "log.h"

TestPatternSingleChase::TestPatternSingleChase() {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "TestPatternSingleChase::TestPatternSingleChase()\n");
    patternName = "SingleChase";
}

TestPatternSingleChase::~TestPatternSingleChase() {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "TestPatternSingleChase::~TestPatternSingleChase()\n");
}

void TestPatternSingleChase::readPatternKeys(const Json::Value& config) {
    updateByte(config, "chaseValue", chaseValue);
    // A size below 1 would light nothing or never advance.
    int size = std::max(1, config["chaseSize"].asInt());
    if (size != chaseSize) {
        chaseSize = size;
        changed = 1;
    }
}

int TestPatternSingleChase::SetupTest() {
    memset(buffer.get(), 0, testChannelCount);
    for (int64_t i = 0; i < testChannelCount; i += chaseSize)
        buffer[i] = chaseValue;
    return TestPatternBase::SetupTest();
}

// A lit channel enters at the first channel when the one chaseSize further on is lit, which keeps them chaseSize
// apart. When the set is no longer than chaseSize, the channel leaving the end comes back in at the first.
void TestPatternSingleChase::CycleData() {
    int c = testChannelCount;
    if (c <= 0)
        return;
    uint8_t leaving = buffer[c - 1];
    memmove(buffer.get() + 1, buffer.get(), c - 1);
    uint8_t next = chaseSize < c ? buffer[chaseSize] : leaving;
    buffer[0] = next == chaseValue ? chaseValue : 0;
}

void TestPatternSingleChase::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "TestPatternSingleChase::DumpConfig\n");
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    chaseSize   : %d\n", chaseSize);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    chaseValue  : %d (0x%x)\n", chaseValue, chaseValue);
    TestPatternBase::DumpConfig();
}
