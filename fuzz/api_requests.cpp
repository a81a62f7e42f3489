// API requests as the server hands them over (see FuzzRequest.h for the layout), routed to the daemon's resources:
// "/command" and "/commands" (a command and its arguments as path pieces, command objects and arrays of them as
// bodies), "/commandPresets", "/player" and "/qlxd" (bodies and path suffixes). Commands run for real, inside the
// target's own installation and network namespace.
#include <cstdint>

#include "FuzzInstall.h"
#include "FuzzRequest.h"
#include "FuzzServices.h"

namespace {

// Presets the trigger commands can reach, by name and by slot, with keywords in their arguments.
const char* const PRESETS = R"({"commands": [
  {"name": "P1", "presetSlot": 1, "command": "Volume Set", "args": ["%VOLUME%"]},
  {"name": "P2", "presetSlot": 2, "command": "Trigger Command Preset", "args": ["P1"]},
  {"name": "P3", "presetSlot": "3", "command": "Stop Now", "args": []}
]})";

const char* const PLAYLIST = R"({"name": "main", "repeat": 0, "loopCount": 1,
  "mainPlaylist": [{"type": "pause", "enabled": 1, "duration": 0.01},
                   {"type": "command", "enabled": 1, "command": "Trigger Command Preset Slot", "args": ["1"]}]})";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    WriteFuzzFile(FuzzMediaPath("config/commandPresets.json"), PRESETS);
    WriteFuzzFile(FuzzMediaPath("playlists/main.json"), PLAYLIST);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StartFuzzServices();
    RouteApiRequest(FuzzRequest(data, size));
    IdleFuzzPlayer();
    return 0;
}
