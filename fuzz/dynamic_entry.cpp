// Arbitrary bytes as the dynamic data a file, URL or plug-in hands a dynamic playlist entry: the entries it builds
// with their Init, the configuration report, and a few turns of play.
#include <cstdint>
#include <string>

#include "FuzzInstall.h"
#include "FuzzServices.h"
#include "channeloutput/processors/OutputProcessors.h"
#include "effects.h"
#include "playlist/PlaylistEntryDynamic.h"

namespace {

constexpr int TURNS = 3;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StartFuzzServices();
    PlaylistEntryDynamic entry(nullptr);
    if (!entry.ReadFromString(std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    entry.GetConfig();
    entry.GetCurrentEntry()->StartPlaying();
    for (int i = 0; i < TURNS; i++)
        entry.Process();
    entry.Stop();
    // Effects and remaps outlive their entries; each run starts from none.
    StopAllEffects();
    outputProcessors.removeAll();
    return 0;
}
