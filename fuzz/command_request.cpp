// Requests of the local command socket, carried out for real inside the target's own installation and network
// namespace: every field and number the commands read, and the bound on the reply.
#include <cstdint>
#include <string>

#include "CommandSocket.h"
#include "FuzzInstall.h"
#include "FuzzServices.h"
#include "LegacyCommandRequest.h"
#include "Sequence.h"
#include "effects.h"

namespace {

const char* const PRESETS =
    R"({"commands": [{"name": "P1", "presetSlot": 1, "command": "Volume Set", "args": ["7"]}]})";
const char* const PLAYLIST = R"({"name": "main", "repeat": 0, "mainPlaylist": [{"type": "pause", "duration": 0.01}]})";
// Every reply but the list of running effects fits the reply buffer of 1,500 bytes with its terminator.
const size_t MAX_REPLY = 1499;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    WriteFuzzFile(FuzzMediaPath("config/commandPresets.json"), PRESETS);
    WriteFuzzFile(FuzzMediaPath("playlists/main.json"), PLAYLIST);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StartFuzzServices();
    const char* text = reinterpret_cast<const char*>(data);
    LegacyCommandRequest request(text, size);
    if (request.Name().size() > LegacyCommandRequest::MAX_NAME_LENGTH)
        __builtin_trap();
    // "q" waits seconds for the player by design; its parsing is covered above.
    if (request.Name() != "q" && ProcessCommand(text, size).size() > MAX_REPLY)
        __builtin_trap();
    IdleFuzzPlayer();
    StopAllEffects();
    if (sequence && sequence->IsSequenceRunning())
        sequence->CloseSequenceFile();
    return 0;
}
