// "/overlays" PUT requests as the resource gets them (the path below "/overlays/" on the first line, the body after
// it) against one registered model: an answer of 400 or 404 must leave the model, its effect and the channel
// overrides as they were.
#include <Magick++.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <json/json.h>

#include "FuzzInstall.h"
#include "Sequence.h"
#include "overlays/PixelOverlayManager.h"

namespace {

std::string modelName() {
    static const std::string name = "Fuzz-" + std::to_string(getpid());
    return name;
}

PixelOverlayModel* model() {
    return PixelOverlayManager::INSTANCE.getModel(modelName());
}

// What a request may change, as the frame and the model show it.
struct Snapshot {
    std::vector<uint8_t> frame;
    int state;
    bool effect;
    bool active;
    bool operator==(const Snapshot&) const = default;
};

Snapshot take() {
    std::vector<uint8_t> frame(64, 0x11);
    PixelOverlayManager::INSTANCE.doOverlays(frame.data());
    const uint8_t* d = model()->getChannelData();
    frame.insert(frame.end(), d, d + model()->getChannelCount());
    return {frame, model()->getState().getState(), model()->isEffectRunning(),
            PixelOverlayManager::INSTANCE.hasActiveOverlays()};
}

void reset() {
    model()->stopRunningEffect();
    PixelOverlayManager::INSTANCE.removeAllOverrides();
    model()->clearData();
    std::vector<uint8_t> frame(64);
    PixelOverlayManager::INSTANCE.doOverlays(frame.data());
    model()->setState(PixelOverlayState::Disabled);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    SilenceFuzzLog();
    MagickLib::InitializeMagickEx(nullptr, MAGICK_OPT_NO_SIGNAL_HANDER, nullptr);
    Json::Value config;
    config["Name"] = modelName();
    config["Type"] = "Channel";
    config["StartChannel"] = 3;
    config["ChannelCount"] = 48;
    config["StringCount"] = 2;
    PixelOverlayManager::INSTANCE.addModel(config);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t eol = input.find('\n');
    std::string path = "/overlays/" + input.substr(0, eol);
    std::string body = eol == std::string::npos ? "" : input.substr(eol + 1);
    path.replace(path.find("MODEL") == std::string::npos ? path.size() : path.find("MODEL"), 5, modelName());
    Snapshot before = take();
    Json::Value result;
    int code = PixelOverlayManager::INSTANCE.handlePut(path, body, result);
    if (code != 200 && !(take() == before))
        abort();
    reset();
    return 0;
}
