// Arbitrary JSON as an overlay model's configuration (channel ranges, strings and strands, orientations, custom
// layouts), then every drawing and compositing path of the model that was built from it.
#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

#include "FuzzInstall.h"
#include "FuzzJson.h"
#include "SafeJson.h"
#include "Sequence.h"
#include "jsonutils.h"
#include "overlays/PixelOverlayModel.h"

namespace {

// Bigger models take the same paths; skipping them keeps each run short.
constexpr int64_t MAX_FUZZ_CHANNELS = 1 << 16;

bool small(const Json::Value& config) {
    int64_t count = intOf(memberOf(config, "ChannelCount"), 0);
    int64_t area = (int64_t)intOf(memberOf(config, "Width"), 0) * intOf(memberOf(config, "Height"), 0);
    return count <= MAX_FUZZ_CHANNELS && area <= MAX_FUZZ_CHANNELS && textOf(memberOf(config, "data")).size() < 4096;
}

void exercise(PixelOverlayModel& m, std::vector<uint8_t>& frame) {
    std::vector<uint8_t> pixels(m.getChannelMap().size());
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = (uint8_t)(i * 7 + 1);
    m.setData(pixels.data());
    m.fillData(1, 0, 3);
    if (m.getWidth() > 0 && m.getHeight() > 0) // callers keep pixel writes inside the model
        m.setPixelValue(m.getWidth() - 1, m.getHeight() - 1, 9, 9, 9);
    m.setValue(5, 3, 40);
    m.setData(pixels.data(), 0, 0, m.getWidth(), m.getHeight(), PixelOverlayState::TransparentRGB);
    m.setChildState("child", PixelOverlayState::Transparent, 0, 0, m.getWidth(), m.getHeight());
    for (int state = PixelOverlayState::Disabled; state <= PixelOverlayState::TransparentRGB; state++) {
        m.doOverlay(frame.data()); // leaves nothing to wait for before the state changes
        m.setState(PixelOverlayState(state));
        m.doOverlay(frame.data());
    }
    m.setChildState("child", PixelOverlayState::Disabled, 0, 0, 0, 0);
    m.setState(PixelOverlayState::Disabled);
    Json::Value plain, rle;
    m.getDataJson(plain, false);
    m.getDataJson(rle, true);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    SilenceFuzzLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> frame(QLXD_MAX_CHANNELS + 8);
    Json::Value config;
    if (!FuzzJsonObject(data, size, config) || !small(config))
        return 0;
    try {
        PixelOverlayModel model(config, false);
        exercise(model, frame);
    } catch (const std::invalid_argument&) {
        // refused configuration
    }
    return 0;
}
