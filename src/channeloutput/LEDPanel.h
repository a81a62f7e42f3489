#pragma once

#include <vector>

#include "ColorOrder.h"

// One panel of a PanelMatrix: where its footprint lies on the matrix, and for each byte it expects, in its own
// scan order, the matrix channel that supplies it.
class LEDPanel {
public:
    int outputNumber = 0;
    int panelNumber = 0;
    // The footprint on the matrix: the native size, turned for R and L.
    int width = 0;
    int height = 0;
    char orientation = 'N';
    int xOffset = 0;
    int yOffset = 0;
    QLXColorOrder colorOrder = kColorOrderRGB;
    // Entry native index × 3 + k: the offset from the matrix's first channel of the byte sent as byte k.
    std::vector<int> pixelMap;

    int nativeWidth() const;
    int nativeHeight() const;

    // The panel test image, drawn into the matrix data through the map; testType is not used.
    void drawTestPattern(unsigned char* channelData, int cycleNum, int testType) const;
    // A number in white, 3 × 5 digits, at native column x and row y; whatever falls outside the panel is dropped.
    void drawNumber(int number, int x, int y, unsigned char* channelData) const;

private:
    void setByte(unsigned char* channelData, int row, int column, int byte, unsigned char value) const;
    void setPixel(unsigned char* channelData, int row, int column, const unsigned char (&bytes)[3]) const;
    void drawDigit(int digit, int x, int y, unsigned char* channelData) const;
};
