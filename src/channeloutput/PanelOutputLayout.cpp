/*
 * Reads an LED panel configuration into a panel matrix, a sub-matrix compositor and a gamma table,
 * and offers the drawing and channel range helpers built on them. Configure measures the layout
 * twice, against the channel buffer and against the memory budget, before AddPanels allocates any
 * map. The measuring passes skip panels silently by the same place test that AddPanels applies
 * with a warning. Configure has to succeed before the other public methods are used, since they
 * rely on the matrices it creates.
 */
#include "channeloutput/PanelOutputLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "SafeJson.h"
#include "Sequence.h"
#include "Warnings.h"
#include "channeloutput/BufferBudget.h"
#include "log.h"
#include "overlays/PixelOverlayManager.h"

namespace {

// Chain positions beyond what one layout can hold only make the row buffers huge.
constexpr int MAX_CHAIN_POSITION = PanelMatrix::MAX_PANELS - 1;

char orientationOf(const Json::Value& panel, bool oldLayout) {
    std::string text = textOf(memberOf(panel, "orientation"));
    char o = text.empty() ? 'N' : text[0];
    if (!oldLayout)
        return o;
    // Unknown letters pass through unchanged, and Footprint rejects them later.
    switch (o) {
    case 'N':
        return 'U';
    case 'U':
        return 'N';
    case 'R':
        return 'L';
    case 'L':
        return 'R';
    default:
        return o;
    }
}

// The silent form of the test, for the measuring passes; validPlace adds the warning, so a bad
// panel is reported once per configuration.
bool inRange(int output, int chain) {
    return output >= 0 && output < PanelMatrix::MAX_OUTPUTS && chain >= 0 && chain <= MAX_CHAIN_POSITION;
}

bool validPlace(int output, int chain) {
    if (inRange(output, chain))
        return true;
    std::string text = "LED Panels: panel on output " + std::to_string(output) + ", chain position " +
                       std::to_string(chain) + " skipped: outputs are numbered 0 to " +
                       std::to_string(PanelMatrix::MAX_OUTPUTS - 1) + ", chain positions 0 to " +
                       std::to_string(MAX_CHAIN_POSITION);
    LogWarn(QLXLogger::INSTANCE.ChannelOut, "%s\n", text.c_str());
    WarningHolder::AddWarning(text);
    return false;
}

int sizeOf(const Json::Value& config, const char* key, int dflt) {
    // Zero counts as missing. A negative size is kept here and refused by FitsChannelBuffer.
    int v = intOf(memberOf(config, key), 0);
    return v ? v : dflt;
}

} // namespace

bool PanelOutputLayout::Configure(const Json::Value& config, unsigned int start, const Defaults& defaults) {
    startChannel = start;
    panelWidth = sizeOf(config, "panelWidth", 32);
    panelHeight = sizeOf(config, "panelHeight", 16);
    invertedData = intOf(memberOf(config, "invertedData"), 0);
    panelMatrix = std::make_unique<PanelMatrix>(panelWidth, panelHeight, invertedData);
    const Json::Value& panels = memberOf(config, "panels");
    // Both checks come before AddPanels, and after panelMatrix is created, because the first one
    // needs its Footprint.
    if (!FitsChannelBuffer(panels, defaults) || !FitsBudget(panels, defaults))
        return false;
    // The layout's colour order replaces the output's default and applies to each panel that names
    // none itself.
    std::string colorOrder = textOf(memberOf(config, "colorOrder"), defaults.colorOrder);
    Defaults withOrder = defaults;
    withOrder.colorOrder = colorOrder;
    AddPanels(panels, withOrder);

    // Created after the panels, because only then are the width and height final.
    matrix = std::make_unique<Matrix>(startChannel, width(), height());
    for (const Json::Value& s : memberOf(config, "subMatrices")) {
        // The configuration counts channels from 1, the code from 0.
        matrix->AddSubMatrix(intOf(memberOf(s, "enabled"), 0), intOf(memberOf(s, "startChannel"), 0) - 1,
                             intOf(memberOf(s, "width"), 0), intOf(memberOf(s, "height"), 0),
                             intOf(memberOf(s, "xOffset"), 0), intOf(memberOf(s, "yOffset"), 0));
    }
    BuildGammaTable(config, defaults.gamma);
    return true;
}

// Checked before any panel is mapped, so a matrix that cannot be sent costs no memory.
bool PanelOutputLayout::FitsChannelBuffer(const Json::Value& panels, const Defaults& defaults) const {
    int64_t right = 0, bottom = 0;
    for (const Json::Value& p : panels) {
        int fw, fh;
        // Panels that will be skipped for their place or orientation must not enlarge the measured
        // matrix.
        if (!inRange(intOf(memberOf(p, "outputNumber"), 0), intOf(memberOf(p, "panelNumber"), 0)) ||
            !panelMatrix->Footprint(orientationOf(p, defaults.oldLayout), fw, fh))
            continue;
        right = std::max<int64_t>(right, (int64_t)intOf(memberOf(p, "xOffset"), 0) + fw);
        bottom = std::max<int64_t>(bottom, (int64_t)intOf(memberOf(p, "yOffset"), 0) + fh);
    }
    // A 128x64 matrix needs 24,576 channels, counted from the start channel. The products are
    // 64-bit so that large offsets do not wrap an int.
    if (panelWidth > 0 && panelHeight > 0 && (int64_t)startChannel + right * bottom * 3 <= QLXD_MAX_CHANNELS)
        return true;
    LogErr(QLXLogger::INSTANCE.ChannelOut,
           "LED panel matrix of %lldx%lld pixels (panels of %dx%d) from channel %u reaches past the channel buffer\n",
           (long long)right, (long long)bottom, panelWidth, panelHeight, startChannel + 1);
    return false;
}

// Counted from the configuration as AddPanels will take it, before any panel is mapped.
bool PanelOutputLayout::FitsBudget(const Json::Value& panels, const Defaults& defaults) const {
    // Outputs and chain start at 1 to match AddPanels, which reports one output and a chain of one
    // even for an empty list.
    int64_t mapped = 0, outputs = 1, chain = 1;
    for (const Json::Value& p : panels) {
        int output = intOf(memberOf(p, "outputNumber"), 0);
        int position = intOf(memberOf(p, "panelNumber"), 0);
        if (!inRange(output, position))
            continue;
        mapped++;
        outputs = std::max<int64_t>(outputs, output + 1);
        chain = std::max<int64_t>(chain, position + 1);
    }
    // The matrix stores no more panels than this, so further entries cost no map memory.
    mapped = std::min<int64_t>(mapped, PanelMatrix::MAX_PANELS);
    // A map holds one int for each colour of each pixel: ten 64x32 panels take 245,760 bytes with
    // a four-byte int.
    uint64_t maps = BufferBytes({mapped, panelWidth, panelHeight, 3, (int64_t)sizeof(int)});
    // Each output is given room for the longest chain, so one panel at a high position raises the
    // cost for all outputs.
    uint64_t chains = BufferBytes({defaults.chainBuffers, outputs, chain, panelWidth, panelHeight, 3});
    std::string what = "LED panel layout of " + std::to_string(mapped) + " panels of " + std::to_string(panelWidth) +
                       "x" + std::to_string(panelHeight) + " on " + std::to_string(outputs) + " outputs, chains of " +
                       std::to_string(chain);
    // The sum is held at the maximum instead of wrapping round to a small number that would pass
    // the budget.
    return FitsBufferBudget(what, maps > UINT64_MAX - chains ? UINT64_MAX : maps + chains);
}

void PanelOutputLayout::AddPanels(const Json::Value& panels, const Defaults& defaults) {
    int maxOutput = 0, maxChain = 0;
    for (const Json::Value& p : panels) {
        int output = intOf(memberOf(p, "outputNumber"), 0);
        int chain = intOf(memberOf(p, "panelNumber"), 0);
        if (!validPlace(output, chain))
            continue;
        std::string order = textOf(memberOf(p, "colorOrder"));
        if (order.empty())
            order = defaults.colorOrder;
        // The result is not tested: a panel refused here is logged by the matrix, and the
        // remaining ones are still added.
        panelMatrix->AddPanel(output, chain, orientationOf(p, defaults.oldLayout), intOf(memberOf(p, "xOffset"), 0),
                              intOf(memberOf(p, "yOffset"), 0), ColorOrderFromString(order));
        maxOutput = std::max(maxOutput, output);
        maxChain = std::max(maxChain, chain);
    }
    // Both numbers count from 0, so the highest one plus one is the size.
    outputCount = maxOutput + 1;
    longestChain = maxChain + 1;
}

void PanelOutputLayout::BuildGammaTable(const Json::Value& config, float defaultGamma) {
    std::string text = textOf(memberOf(config, "gamma"));
    float gamma = text.empty() ? defaultGamma : strtof(text.c_str(), nullptr);
    // Written as a negated range so that NaN also falls back to the default; text that is no
    // number parses as 0 and does too.
    if (!(gamma >= 0.01f && gamma <= 50.0f))
        gamma = defaultGamma;
    for (int i = 0; i < 256; i++) {
        // The ends stay at 0 and 255 for any gamma; with 2.2, level 128 becomes 56.
        float v = powf(i / 255.0f, gamma) * 255.0f;
        gammaTable[i] = v > 255.0f ? 255 : (v < 0.0f ? 0 : (unsigned char)lroundf(v));
    }
}

void PanelOutputLayout::CreateAutoOverlayModel(const Json::Value& config, unsigned int channelCount) const {
    PixelOverlayManager& manager = PixelOverlayManager::INSTANCE;
    if (!manager.autoCreate)
        return;
    std::string base = textOf(memberOf(config, "description"));
    if (base.empty())
        base = "LED Panels";
    // Inverted data begins with the bottom row, so the model then starts at the bottom left
    // instead of the top left.
    manager.addAutoOverlayModel(manager.unusedModelName(base), startChannel, channelCount, 3, "H",
                                invertedData ? "BL" : "TL", height(), 1);
}

void PanelOutputLayout::DrawTestImages(unsigned char* channelData, int cycleNum, int testType,
                                       const std::function<int(int, int, const LEDPanel&)>& label) const {
    // Panel maps count from the matrix's first channel, so the drawing calls get a pointer moved
    // to it.
    unsigned char* data = channelData + startChannel;
    // Taller panels have room to set the labels one row lower.
    int y = panelHeight > 16 ? 2 : 1;
    for (int o = 0; o < PanelMatrix::MAX_OUTPUTS; o++) {
        int j = 0;
        for (int index : panelMatrix->outputPanels[o]) {
            const LEDPanel& panel = panelMatrix->panels[index];
            panel.drawTestPattern(data, cycleNum, testType);
            panel.drawNumber(o + 1, panelWidth / 2 + 1, y, data);
            panel.drawNumber(label(o, ++j, panel), panelWidth / 2 + 8, y, data);
        }
    }
}

void PanelOutputLayout::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) const {
    unsigned int count = channelCount();
    // An empty matrix has no last channel: 0 − 1 would wrap to a huge number.
    if (count)
        addRange(startChannel, startChannel + count - 1);
    for (const subMatrix& s : matrix->subMatrices) {
        // Both ends are inclusive: a 16x16 sub-matrix starting at channel 0 needs 0 to 767.
        addRange(s.startChannel, s.startChannel + s.width * s.height * 3 - 1);
        // The control channel is requested only for a sub-matrix that the configuration does not
        // enable, and only if it lies within the channel buffer.
        if (!s.enabled && s.controlChannel < QLXD_MAX_CHANNELS)
            addRange(s.controlChannel, s.controlChannel);
    }
}
