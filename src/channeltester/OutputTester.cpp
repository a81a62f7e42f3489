/*
 * Runs the "Outputs" test by passing a step number and the fraction of the current step to
 * OverlayOutputTestData, which does the drawing. The base class still runs the timer and calls
 * CycleData when a step is due.
 */
#include "channeltester/OutputTester.h"

#include "channeloutput/ChannelOutputSetup.h"
#include "common.h"
#include "log.h"

int OutputTester::Init(Json::Value config) {
    outputTypes.clear();
    testType = config["type"].asInt();
    std::string outputs = config["outputs"].asString();
    if (!outputs.empty() && outputs != "--ALL--")
        outputTypes.insert(outputs);
    return TestPatternBase::Init(config);
}

int OutputTester::OverlayTestData(char* channelData) {
    auto* data = reinterpret_cast<unsigned char*>(channelData);
    if (enabled) {
        // Without a cycle length there is no fraction of it to tell.
        float fraction = 0.0f;
        // With cycleMS 1000, 250 ms after a step gives 0.25.
        if (cycleMS > 0)
            fraction = (float)(int32_t)(GetTimeMS() - lastStepTimeMs) / (float)cycleMS;
        OverlayOutputTestData(outputTypes, data, steps, fraction, testType);
    } else {
        // A disabled test passes step and type 0 while the stop waits.
        OverlayOutputTestData(outputTypes, data, 0, 0.0f, 0);
    }
    return TestPatternBase::OverlayTestData(channelData);
}

void OutputTester::CycleData() {
    steps++;
    lastStepTimeMs = GetTimeMS();
}

void OutputTester::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "OutputTester::DumpConfig\n");
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    testType     : %d\n", testType);
    TestPatternBase::DumpConfig();
}
