/*
 * Shows one colour taken from three configuration keys: readPatternKeys stores the bytes, and
 * SetupTest paints them over a cleared buffer before the base class finishes the setup. The class
 * adds no step of its own.
 */
#include "channeltester/TestPatternRGBFill.h"

#include <cstring>

#include "log.h"

TestPatternRGBFill::TestPatternRGBFill() {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "TestPatternRGBFill::TestPatternRGBFill()\n");
    patternName = "RGBFill";
}

TestPatternRGBFill::~TestPatternRGBFill() {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "TestPatternRGBFill::~TestPatternRGBFill()\n");
}

void TestPatternRGBFill::readPatternKeys(const Json::Value& config) {
    updateByte(config, "color1", color[0]);
    updateByte(config, "color2", color[1]);
    updateByte(config, "color3", color[2]);
}

int TestPatternRGBFill::SetupTest() {
    // Clearing comes first, as the other way round would wipe the colour just painted.
    memset(buffer.get(), 0, testChannelCount);
    fillPixels(color);
    return TestPatternBase::SetupTest();
}

void TestPatternRGBFill::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "TestPatternRGBFill::DumpConfig\n");
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    color1 : %02x\n", color[0]);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    color2 : %02x\n", color[1]);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    color3 : %02x\n", color[2]);
    TestPatternBase::DumpConfig();
}
