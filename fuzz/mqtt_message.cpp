// MQTT messages as the broker delivers them to the daemon's client: the first line is the topic (under the base
// topic when it starts with "/"), the rest the payload. Each goes through the client's cache and its dispatch to the
// daemon's bound topics (commands, playlists, effects), which run for real inside the target's own installation.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "Events.h"
#include "FuzzInstall.h"
#include "FuzzServices.h"
#include "MosquittoClient.h"
#include "effects.h"

namespace {

const char* const PLAYLIST = R"({"name": "main", "repeat": 0, "mainPlaylist": [{"type": "pause", "duration": 0.01}]})";

// A client that never connects: messages are handed to it as the library's network thread would.
MosquittoClient& client() {
    static std::unique_ptr<MosquittoClient> c = [] {
        auto made = std::make_unique<MosquittoClient>("127.0.0.1", 1, "");
        Events::AddEventHandler(made.get());
        made->SetReady();
        return made;
    }();
    return *c;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    WriteFuzzFile(FuzzMediaPath("playlists/main.json"), PLAYLIST);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StartFuzzServices();
    MosquittoClient& c = client();
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t newline = input.find('\n');
    std::string topic = input.substr(0, newline);
    std::string payload = newline == std::string::npos ? "" : input.substr(newline + 1);
    if (!topic.empty() && topic[0] == '/')
        topic = c.GetBaseTopic() + topic;
    // The payload is text: it ends at its first zero byte, as the library hands it over.
    payload.resize(strnlen(payload.c_str(), payload.size()));
    c.MessageCallback(topic, payload);
    // Not asserted: once the cache holds its most topics, new ones are no longer kept.
    c.CacheCheckMessage(topic, payload);
    IdleFuzzPlayer();
    StopAllEffects();
    return 0;
}
