#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include <json/json.h>

#include "channeloutput/Matrix.h"
#include "channeloutput/PanelMatrix.h"

// What the LED panel outputs share: the panel layout and the sub-matrix compositor read from the output's
// configuration, the gamma table, the automatic overlay model and the test image with its panel labels.
class PanelOutputLayout {
public:
    struct Defaults {
        float gamma;
        std::string colorOrder;
        // Layouts before "cfgVersion" 2 were entered turned half a turn: N and U, R and L swap, and empty is U.
        bool oldLayout = false;
        // Buffers the output keeps in the panels' wiring order: every output's rows, as long as the longest chain.
        int chainBuffers = 0;
    };

    // Reads "panelWidth", "panelHeight", "invertedData", "colorOrder", "panels", "subMatrices" and "gamma".
    // False, with an error line, when the matrix would reach past the channel buffer or the panel maps and chain
    // buffers past the output buffer budget (then with a user warning too).
    bool Configure(const Json::Value& config, unsigned int startChannel, const Defaults& defaults);

    // Over the output's channels, named after "description" (default "LED Panels"), with "-1", "-2", … while the
    // name is taken; only while the overlay manager creates automatic models.
    void CreateAutoOverlayModel(const Json::Value& config, unsigned int channelCount) const;

    // The test image on every panel, the output number (from 1) and a chain label beside it; label(o, j, panel)
    // gives the label of the j-th panel (from 1) of output o.
    void DrawTestImages(unsigned char* channelData, int cycleNum, int testType,
                        const std::function<int(int, int, const LEDPanel&)>& label) const;

    // The matrix block, the sub-matrices' sources and their control channels, first and last channel.
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) const;

    // Calls visit(o, panel) for every stored panel, output by output in the order added.
    template <class Visit> void ForEachPanel(Visit visit) const {
        for (int o = 0; o < PanelMatrix::MAX_OUTPUTS; o++) {
            for (int index : panelMatrix->outputPanels[o])
                visit(o, panelMatrix->panels[index]);
        }
    }

    int width() const { return panelMatrix->width; }
    int height() const { return panelMatrix->height; }
    int panelCount() const { return panelMatrix->panelCount; }
    unsigned int channelCount() const { return (unsigned int)width() * height() * 3; }

    int panelWidth = 32;
    int panelHeight = 16;
    int invertedData = 0;
    // Highest "outputNumber" and "panelNumber" of the panels taken, plus one.
    int outputCount = 1;
    int longestChain = 1;
    unsigned int startChannel = 0;
    std::unique_ptr<PanelMatrix> panelMatrix;
    std::unique_ptr<Matrix> matrix;
    std::array<unsigned char, 256> gammaTable{};

private:
    void AddPanels(const Json::Value& panels, const Defaults& defaults);
    bool FitsChannelBuffer(const Json::Value& panels, const Defaults& defaults) const;
    bool FitsBudget(const Json::Value& panels, const Defaults& defaults) const;
    void BuildGammaTable(const Json::Value& config, float defaultGamma);
};
