#pragma once

#include "channeltester/TestPatternColors.h"

// A list of colours repeated along the set, moving one pixel towards higher channels per step.
class TestPatternRGBChase : public TestPatternColors {
public:
    TestPatternRGBChase();
    ~TestPatternRGBChase() override;

    int SetupTest() override;
    void CycleData() override;
};
