#pragma once

#include "channeltester/TestPatternBase.h"

// One fixed colour on every pixel of the set; it never steps.
class TestPatternRGBFill : public TestPatternBase {
public:
    TestPatternRGBFill();
    ~TestPatternRGBFill() override;

    int SetupTest() override;
    void DumpConfig() override;

protected:
    void readPatternKeys(const Json::Value& config) override;

private:
    uint8_t color[3] = {0, 0, 0};
};
