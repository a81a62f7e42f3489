// LED panel layouts from outside: the first two bytes give a panel size, the first line is the text form of panels
// ("output:chain:orientation:x:y|…"), the rest is an output's JSON configuration with "panels" and "subMatrices".
// Both layouts then draw their test images and numbers, and the JSON one composites and reads one frame.
#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

#include "FuzzInstall.h"
#include "SafeJson.h"
#include "Sequence.h"
#include "channeloutput/PanelMatrix.h"
#include "channeloutput/PanelOutputLayout.h"
#include "jsonutils.h"

namespace {

// Bigger panels take the same paths; skipping them keeps each run short and its maps small.
constexpr int64_t MAX_FUZZ_PANEL_AREA = 4096;

void readEveryMappedByte(const LEDPanel& panel, const unsigned char* matrix, unsigned& sum) {
    for (int channel : panel.pixelMap)
        sum += matrix[channel];
}

void textLayout(const uint8_t* data, const std::string& text, std::vector<uint8_t>& frame) {
    PanelMatrix m(1 + data[0] % 64, 1 + data[1] % 64, data[0] >> 7);
    m.ConfigurePanels(text);
    unsigned sum = 0;
    for (const LEDPanel& panel : m.panels) {
        panel.drawTestPattern(frame.data(), data[1] - 128, 0);
        panel.drawNumber(data[0], data[1] % 40 - 4, data[0] % 20 - 4, frame.data());
        readEveryMappedByte(panel, frame.data(), sum);
    }
}

void jsonLayout(const uint8_t* data, const Json::Value& config, std::vector<uint8_t>& frame) {
    int64_t area = (int64_t)intOf(memberOf(config, "panelWidth"), 32) * intOf(memberOf(config, "panelHeight"), 16);
    int start = intOf(memberOf(config, "startChannel"), 1) - 1;
    if (area > MAX_FUZZ_PANEL_AREA || start < 0)
        return;
    PanelOutputLayout layout;
    if (!layout.Configure(config, start, {2.2f, "RGB", (data[1] & 1) != 0}))
        return;
    layout.matrix->OverlaySubMatrices(frame.data());
    unsigned sum = 0;
    layout.ForEachPanel(
        [&](int, const LEDPanel& panel) { readEveryMappedByte(panel, frame.data() + layout.startChannel, sum); });
    layout.DrawTestImages(frame.data(), data[0] - 128, 0,
                          [&](int, int j, const LEDPanel& panel) { return data[1] & 2 ? j : panel.panelNumber + 1; });
    layout.GetRequiredChannelRanges([&](int first, int last) { sum += first ^ last; });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    SilenceFuzzLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> frame(QLXD_MAX_CHANNELS + 8);
    if (size < 2)
        return 0;
    std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    size_t end = rest.find('\n');
    textLayout(data, rest.substr(0, end), frame);
    Json::Value config;
    if (end != std::string::npos && LoadJsonFromString(rest.substr(end + 1), config) && config.isObject())
        jsonLayout(data, config, frame);
    return 0;
}
