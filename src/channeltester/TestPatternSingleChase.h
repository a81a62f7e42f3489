#pragma once

#include "channeltester/TestPatternBase.h"

// Every "chaseSize"-th channel lit with "chaseValue", moving one channel per step.
class TestPatternSingleChase : public TestPatternBase {
public:
    TestPatternSingleChase();
    ~TestPatternSingleChase() override;

    int SetupTest() override;
    void DumpConfig() override;
    void CycleData() override;

protected:
    void readPatternKeys(const Json::Value& config) override;

private:
    int chaseSize = 0;
    uint8_t chaseValue = 0;
};
