// Arbitrary JSON as one pixel port's configuration (strings, receiver groups, colour orders, gamma texts) and
// overlay names, set up with receiver support and run over a full channel buffer, normally and under every tester.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzInstall.h"
#include "Sequence.h"
#include "Warnings.h"
#include "channeloutput/PixelString.h"
#include "channeloutput/PixelStringTester.h"
#include "jsonutils.h"
#include "overlays/PixelOverlayManager.h"

namespace {

std::vector<uint8_t> channels(QLXD_MAX_CHANNELS + QLXD_SPARE_CHANNELS, 0x5a);

void runPort(const Json::Value& config) {
    auto ps = std::make_unique<PixelString>(true);
    if (!ps->Init(config))
        return;
    ps->prepareOutput(channels.data());
    for (int type = 1; type <= 7; type++) {
        uint32_t length = 0;
        PixelStringTester::getPixelStringTester(type)->createTestData(ps.get(), 4, 0.3f, channels.data(), length);
    }
    ps->DumpConfig();
    PixelString::AutoCreateOverlayModels({ps.get()});
    for (const std::string& name : PixelOverlayManager::INSTANCE.getModelNames())
        PixelOverlayManager::INSTANCE.removeModel(name);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    SilenceFuzzLog();
    channels[QLXD_MAX_CHANNELS] = 0;
    channels[QLXD_ALWAYS_ON_CHANNEL] = 255;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Json::Value config;
    if (!LoadJsonFromString(std::string(reinterpret_cast<const char*>(data), size), config))
        return 0;
    runPort(config);
    // Warnings quote fuzzed values; dropped so they do not pile up across inputs.
    for (const std::string& w : WarningHolder::GetWarnings())
        WarningHolder::RemoveWarning(w);
    return 0;
}
