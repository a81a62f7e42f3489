// MQTT messages as the broker delivers them: the first line is the topic, the rest the payload. Each goes through
// the client's cache and its dispatch to the topics the daemon binds on the event bus.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Events.h"
#include "MosquittoClient.h"

namespace {

const char* const BOUND_TOPICS[] = {"/set/command",   "/set/command/#",   "/set/playlist/#", "/set/effect/#",
                                    "/system/qlxd/#", "/system/shutdown", "/system/restart"};

size_t delivered = 0;

MosquittoClient& client() {
    static MosquittoClient* c = [] {
        auto* made = new MosquittoClient("127.0.0.1", 1883, "");
        for (const char* topic : BOUND_TOPICS)
            Events::AddCallback(topic, [](const std::string& topic, const std::string& payload) {
                delivered += topic.size() + payload.size();
            });
        Events::AddEventHandler(made);
        made->SetReady();
        return made;
    }();
    return *c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t newline = input.find('\n');
    std::string topic = input.substr(0, newline);
    std::string payload = newline == std::string::npos ? "" : input.substr(newline + 1);
    MosquittoClient& c = client();
    c.MessageCallback(topic, payload);
    if (!c.CacheCheckMessage(topic, payload))
        __builtin_trap();
    return 0;
}
