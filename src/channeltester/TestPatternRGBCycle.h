#pragma once

#include "channeltester/TestPatternColors.h"

// Every pixel of the set shows the same colour, stepping through a list of colours.
class TestPatternRGBCycle : public TestPatternColors {
public:
    TestPatternRGBCycle();
    ~TestPatternRGBCycle() override;

    int SetupTest() override;
    void CycleData() override;
};
