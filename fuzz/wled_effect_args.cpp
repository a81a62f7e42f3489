// A strip effect from fuzz bytes: the first line is a metadata text, which gives the argument list; the first byte
// after it picks the effect id; the rest are the argument texts, separated by newlines. The effect is applied to a
// model and run for a few frames, as "/overlays" requests and the effect table would have it.
#include <Magick++.h>

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

#include "FuzzInstall.h"
#include "overlays/PixelOverlayManager.h"
#include "overlays/WLEDEffects.h"

namespace {

PixelOverlayModel* model() {
    static const std::string name = "Fuzz-" + std::to_string(getpid());
    static PixelOverlayModel* m = [] {
        Json::Value config;
        config["Name"] = name;
        config["Type"] = "Rectangle";
        config["Width"] = 12;
        config["Height"] = 7;
        PixelOverlayManager::INSTANCE.addModel(config);
        return PixelOverlayManager::INSTANCE.getModel(name);
    }();
    return m;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size() && out.size() < 40) {
        size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    SilenceFuzzLog();
    MagickLib::InitializeMagickEx(nullptr, MAGICK_OPT_NO_SIGNAL_HANDER, nullptr);
    model();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t eol = input.find('\n');
    std::string metadata = input.substr(0, eol);
    std::string rest = eol == std::string::npos ? "" : input.substr(eol + 1);
    int mode = rest.empty() ? 0 : static_cast<uint8_t>(rest[0]);
    std::vector<std::string> args = lines(rest.empty() ? "" : rest.substr(1));

    RawWLEDEffect effect("WLED - " + metadata.substr(0, metadata.find('@')), metadata, mode);
    PixelOverlayModel* m = model();
    if (effect.apply(m, args.empty() ? "Enabled" : args[0], args)) {
        for (int i = 0; i < 3 && m->isEffectRunning(); i++)
            m->updateRunningEffects();
    }
    // The same arguments for "Blink", which reads them by position.
    PixelOverlayEffect* blink = PixelOverlayEffect::GetPixelOverlayEffect("Blink");
    if (blink && blink->apply(m, "Enabled", args)) {
        for (int i = 0; i < 3 && m->isEffectRunning(); i++)
            m->updateRunningEffects();
    }
    m->stopRunningEffect();
    m->setState(PixelOverlayState::Disabled);
    return 0;
}
