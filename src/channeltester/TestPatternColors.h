#pragma once

#include "channeltester/TestPatternBase.h"

// What the two colour-list patterns share: the "colorPattern" text, the colours it gives and the current one.
class TestPatternColors : public TestPatternBase {
public:
    void DumpConfig() override;

protected:
    void readPatternKeys(const Json::Value& config) override;
    // A pattern without colours draws nothing.
    bool hasTestData() const override { return colorCount > 0; }
    // Rebuilds the colour list from the text; false when it holds no colour.
    bool parseColors();

    std::string colorPatternText;
    std::vector<uint8_t> colorBytes;
    int colorCount = 0;
    int position = 0;
};
