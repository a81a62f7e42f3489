#pragma once

#include <array>
#include <string>
#include <vector>

#include "ColorOrder.h"
#include "channeloutput/LEDPanel.h"

// The layout of LED panels chained on up to 24 outputs and placed, each turned its own way, on one matrix of RGB
// pixels stored row after row. Every panel gets a map from the bytes it expects to the matrix's channels, so the
// outputs fetch each byte with one lookup.
class PanelMatrix {
public:
    static constexpr int MAX_OUTPUTS = 24;
    static constexpr int MAX_PANELS_PER_OUTPUT = 24;
    static constexpr int MAX_PANELS = 576;

    PanelMatrix(int panelWidth, int panelHeight, int invertedData);

    // 1 when the panel was stored or dropped by the panel limits, 0 when it is invalid.
    int AddPanel(int output, int chain, char orientation, int xOffset, int yOffset, QLXColorOrder colorOrder);
    // "output:chain:orientation:x:y", RGB.
    int AddPanel(const std::string& config);
    // Panels in the text form separated by "|"; 1 when every one was accepted.
    int ConfigurePanels(const std::string& config);
    int CalculateMaps();

    // The footprint of a panel facing that way: turned a quarter for R and L; false for any other orientation.
    bool Footprint(char orientation, int& footprintWidth, int& footprintHeight) const;

    // Per output, the indexes into panels of its panels in the order added.
    std::array<std::vector<int>, MAX_OUTPUTS> outputPanels;
    std::vector<LEDPanel> panels;
    int width = 0;
    int height = 0;
    int maxOutput = 0;
    int pixelCount = 0;
    int panelCount = 0;
    int panelWidth;
    int panelHeight;
    int invertedData;

private:
    void MapPanel(LEDPanel& panel) const;
};
