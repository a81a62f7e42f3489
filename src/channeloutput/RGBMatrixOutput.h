#pragma once

#include <memory>
#include <string>

#include "channeloutput/ChannelOutput.h"
#include "channeloutput/PanelOutputLayout.h"
#include "pins/RaspberryPiModel.h"

namespace rgb_matrix {
class FrameCanvas;
class RGBMatrix;
} // namespace rgb_matrix

// HUB75 panels on the GPIO header through the panel library, whose own thread scans them. Each frame is drawn
// into an off-screen canvas and swapped onto the panels at their next vertical sync.
class RGBMatrixOutput : public ChannelOutput {
public:
    // readModel tells which board this is; the library starts only on the Raspberry Pi models it supports.
    RGBMatrixOutput(unsigned int startChannel, unsigned int channelCount,
                    RaspberryPiModel::Reader readModel = RaspberryPiModel::ReadOwn);
    ~RGBMatrixOutput() override;

    std::string GetOutputType() const override { return "Pi Panels"; }
    int Init(Json::Value config) override;
    int Close() override;
    void PrepData(unsigned char* channelData) override;
    int SendData(unsigned char* channelData) override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override;
    void OverlayTestData(unsigned char* channelData, int cycleNum, float percentOfCycle, int testType) override;
    bool SupportsTesting() const override { return true; }
    void DumpConfig() override;

private:
    bool CreateMatrix(const Json::Value& config);

    // Drawn by PrepData; belongs to the library.
    rgb_matrix::FrameCanvas* canvas = nullptr;
    std::unique_ptr<rgb_matrix::RGBMatrix> rgbmatrix;
    PanelOutputLayout layout;
    RaspberryPiModel::Reader readModel;
};
