// Arbitrary bytes as a playlist file ("playlists/<name>.json"): its sections, every entry type's Init with its
// members, then the status and configuration reports, position look-ups, a start and a few turns of play.
#include <cstdint>
#include <string>

#include "FuzzInstall.h"
#include "FuzzServices.h"
#include "playlist/Playlist.h"

namespace {

constexpr int TURNS = 3;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StartFuzzServices();
    WriteFuzzFile(FuzzMediaPath("playlists/fuzz.json"), std::string(reinterpret_cast<const char*>(data), size));
    Playlist playlist;
    if (!playlist.Load("fuzz"))
        return 0;
    playlist.GetInfo();
    playlist.GetConfig();
    std::string sequenceName, mediaName;
    for (int pos : {-1, 0, 1, 2, 1000})
        playlist.GetFilenamesForPos(pos, sequenceName, mediaName);
    unsigned long long ms = 1500;
    playlist.FindPosForMS(ms);
    if (playlist.Start()) {
        for (int i = 0; i < TURNS; i++)
            playlist.Process();
        Json::Value status;
        playlist.GetCurrentStatus(status);
    }
    playlist.StopNow(1);
    playlist.Cleanup();
    return 0;
}
