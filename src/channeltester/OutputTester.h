#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "channeltester/TestPatternBase.h"

// The "Outputs" test: the outputs draw their own test data; the pattern only counts steps and times them.
// It keeps the base's pattern name, so every "Outputs" configuration replaces it by a new one.
class OutputTester : public TestPatternBase {
public:
    OutputTester() = default;
    ~OutputTester() override = default;

    int Init(Json::Value config) override;
    int OverlayTestData(char* channelData) override;
    void DumpConfig() override;
    void CycleData() override;

    int stepCount() const { return steps; }

private:
    int testType = 1;
    int steps = 0;
    int64_t lastStepTimeMs = 0;
    std::set<std::string> outputTypes; // empty: every output
};
