/*
 * Reads the "colorPattern" text and turns it into a list of 3-byte colours for the patterns built
 * on it. readPatternKeys only notes a new text; the list changes when parseColors is called, which
 * also moves position back to the first colour.
 */
#include "channeltester/TestPatternColors.h"

#include <cctype>

#include "log.h"

void TestPatternColors::readPatternKeys(const Json::Value& config) {
    std::string text = config["colorPattern"].asString();
    if (text != colorPatternText) {
        colorPatternText = text;
        changed = 1;
    }
}

// Two hex digits a byte, read as far as the digits go; zero bytes pad the list to whole colours.
bool TestPatternColors::parseColors() {
    colorBytes.clear();
    const std::string& text = colorPatternText;
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        // "FF0" gives the bytes 255 and 0, later padded to the single colour 255, 0, 0. A pair
        // that starts with a non-hex character gives 0.
        for (size_t j = i; j < i + 2 && j < text.size() && isxdigit((unsigned char)text[j]); j++)
            value = value * 16 + (isdigit((unsigned char)text[j]) ? text[j] - '0' : tolower(text[j]) - 'a' + 10);
        colorBytes.push_back((uint8_t)value);
    }
    while (colorBytes.size() % 3)
        colorBytes.push_back(0);
    colorCount = (int)colorBytes.size() / 3;
    position = 0;
    return colorCount > 0;
}

void TestPatternColors::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "%s::DumpConfig\n",
             patternName == "RGBCycle" ? "TestPatternRGBCycle" : "TestPatternRGBChase");
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    colorPattern    : %s\n", colorPatternText.c_str());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    colorPatternSize: %d\n", colorCount);
    TestPatternBase::DumpConfig();
}
