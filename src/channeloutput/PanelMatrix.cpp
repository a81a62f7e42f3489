/*
 * Places LED panels on one pixel matrix and works out which matrix channel supplies each byte a
 * panel expects. Text configurations are split and parsed, then passed to the numeric AddPanel,
 * which checks the place, grows the matrix and stores the panel. The maps depend on the matrix's
 * width and height, which any new panel can change, so all of them are rebuilt after each
 * addition.
 */
#include "channeloutput/PanelMatrix.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "Sequence.h"
#include "common.h"
#include "log.h"

namespace {

bool parseInt(const std::string& text, int& value) {
    if (text.empty())
        return false;
    // strtol sets errno on overflow but does not clear it, so an older error would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    long v = strtol(text.c_str(), &end, 10);
    // The whole text has to be a number, so "12a" fails. The range test matters where long is
    // wider than int.
    if (*end || errno || v < INT32_MIN || v > INT32_MAX)
        return false;
    value = (int)v;
    return true;
}

// Byte position p of the order carries this colour: 0 red, 1 green, 2 blue.
int colourAt(QLXColorOrder order, int p) {
    if (redOffset(order) == p)
        return 0;
    // The position left over is blue's: for GRB order, positions 0, 1 and 2 give 1, 0 and 2.
    return greenOffset(order) == p ? 1 : 2;
}

} // namespace

PanelMatrix::PanelMatrix(int pw, int ph, int inverted) : panelWidth(pw), panelHeight(ph), invertedData(inverted) {
    // With room for the maximum up front, adding a panel does not move the stored ones.
    panels.reserve(MAX_PANELS);
}

int PanelMatrix::AddPanel(int output, int chain, char orientation, int xOffset, int yOffset, QLXColorOrder colorOrder) {
    int fw, fh;
    if (!Footprint(orientation, fw, fh)) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Invalid orientation '%c'\n", orientation);
        return 0;
    }
    // The output number indexes outputPanels below, so it has to be within the array.
    if (output < 0 || output >= MAX_OUTPUTS) {
        LogWarn(QLXLogger::INSTANCE.ChannelOut, "Panel on output %d skipped: outputs are numbered 0 to %d\n", output,
                MAX_OUTPUTS - 1);
        return 0;
    }
    // Maps hold channel offsets as int: a panel that would make the matrix larger than the channel buffer, or
    // lie left of or above it, can never be sent.
    int64_t right = (int64_t)xOffset + fw, bottom = (int64_t)yOffset + fh;
    int64_t newWidth = std::max<int64_t>(width, right), newHeight = std::max<int64_t>(height, bottom);
    if (fw < 1 || fh < 1 || xOffset < 0 || yOffset < 0 || newWidth * newHeight * 3 > QLXD_MAX_CHANNELS) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Panel of %dx%d at %dx%d does not fit the channel buffer\n", fw, fh,
               xOffset, yOffset);
        return 0;
    }
    // Size and highest output are updated before the panel limits are tested, so a panel dropped
    // by those limits still counts towards them.
    width = (int)newWidth;
    height = (int)newHeight;
    pixelCount = width * height;
    maxOutput = std::max(maxOutput, output);

    if (panelCount < MAX_PANELS && outputPanels[output].size() < MAX_PANELS_PER_OUTPUT) {
        LEDPanel panel;
        panel.outputNumber = output;
        panel.panelNumber = chain;
        panel.width = fw;
        panel.height = fh;
        panel.orientation = orientation;
        panel.xOffset = xOffset;
        panel.yOffset = yOffset;
        panel.colorOrder = colorOrder;
        panels.push_back(std::move(panel));
        // panelCount is the index of the panel just stored, because it is raised only afterwards;
        // it has to stay equal to the size of panels.
        outputPanels[output].push_back(panelCount);
        LogDebug(QLXLogger::INSTANCE.ChannelOut,
                 "Added Panel %d of size %dx%d at %dx%d facing '%c'.  Color Order: %s (%d).  Matrix size now: %dx%d. "
                 "Panel Count: %d, Output: %d, Chain: %d\n",
                 panelCount, fw, fh, xOffset, yOffset, orientation, ColorOrderToString(colorOrder).c_str(),
                 (int)colorOrder, width, height, panelCount, output, chain);
        panelCount++;
    }
    return CalculateMaps();
}

// The sizes are filled in even for an unknown orientation, so callers have to test the result
// before using them.
bool PanelMatrix::Footprint(char orientation, int& fw, int& fh) const {
    bool turned = orientation == 'R' || orientation == 'L';
    fw = turned ? panelHeight : panelWidth;
    fh = turned ? panelWidth : panelHeight;
    return turned || orientation == 'N' || orientation == 'U';
}

int PanelMatrix::AddPanel(const std::string& config) {
    std::vector<std::string> fields = split(config, ':');
    int output, chain, x, y;
    if (fields.size() != 5 || !parseInt(fields[0], output) || !parseInt(fields[1], chain) || !parseInt(fields[3], x) ||
        !parseInt(fields[4], y)) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Invalid Panel Config: '%s'\n", config.c_str());
        return 0;
    }
    // An empty orientation field means N, and only the first character counts: "0:1::64:0" is an
    // upright panel at x 64, chain position 1 of output 0.
    char orientation = fields[2].empty() ? 'N' : fields[2][0];
    return AddPanel(output, chain, orientation, x, y, kColorOrderRGB);
}

int PanelMatrix::ConfigurePanels(const std::string& config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "Parsing Config: '%s'\n", config.c_str());
    int result = 1;
    if (!config.empty()) {
        for (const std::string& part : split(config, '|')) {
            // A bad entry makes the result 0 but does not stop the loop, so the valid panels after
            // it are still added.
            if (!AddPanel(part))
                result = 0;
        }
    }
    if (result)
        CalculateMaps();
    return result;
}

int PanelMatrix::CalculateMaps() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "PanelMatrix::CalculateMaps(), %d panels\n", panelCount);
    for (LEDPanel& panel : panels)
        MapPanel(panel);
    return 1;
}

void PanelMatrix::MapPanel(LEDPanel& panel) const {
    int fw = panel.width, fh = panel.height;
    panel.pixelMap.assign((size_t)fw * fh * 3, 0);
    int colour[3];
    for (int p = 0; p < 3; p++)
        colour[p] = colourAt(panel.colorOrder, p);
    for (int y = 0; y < fh; y++) {
        int Y = panel.yOffset + y;
        // Inverted data stores the bottom row first: in a matrix 32 high, row 0 reads from row 31.
        if (invertedData)
            Y = height - 1 - Y;
        for (int x = 0; x < fw; x++) {
            // The first channel of the pixel, relative to the matrix's start. In a matrix 64 wide,
            // row 1 at x 32 gives (64 + 32) × 3 = 288.
            int v = (Y * width + panel.xOffset + x) * 3;
            int m;
            // m is the pixel's index in the panel's own wiring, whose rows are fh long when it is
            // turned a quarter. For a 32x16 panel, the top left pixel of the footprint is index 0
            // for N, 511 for U, 480 for R and 31 for L.
            switch (panel.orientation) {
            case 'U':
                m = fw * fh - 1 - (y * fw + x);
                break;
            case 'R':
                m = (fw - 1 - x) * fh + y;
                break;
            case 'L':
                m = x * fh + (fh - 1 - y);
                break;
            default:
                m = y * fw + x;
                break;
            }
            for (int p = 0; p < 3; p++)
                panel.pixelMap[m * 3 + p] = v + colour[p];
        }
    }
}
