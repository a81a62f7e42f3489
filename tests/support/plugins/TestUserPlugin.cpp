// A user plug-in with its own library. It writes what it receives, one line per call, into the file its settings
// name ("record"), and adds one descriptor to the main loop's map.
#include <cstdio>
#include <string>

#include "Plugins.h"

namespace {

class TestUserPlugin : public QLXPlugins::Plugin,
                       public QLXPlugins::ChannelDataPlugin,
                       public QLXPlugins::APIProviderPlugin {
public:
    TestUserPlugin() : QLXPlugins::Plugin("TestUser") { record("created"); }
    ~TestUserPlugin() override { record("destroyed"); }

    void multiSyncData(const uint8_t* data, int length) override {
        record("sync " + std::string(reinterpret_cast<const char*>(data), length));
    }
    // Keeps the default modifySequenceData.
    void modifyChannelData(int ms, uint8_t* channelData) override {
        channelData[0] = static_cast<uint8_t>(ms);
        record("channelData " + std::to_string(ms));
    }
    void addControlCallbacks(FdCallbackMap& callbacks) override {
        callbacks[1000] = [](int) { return true; };
        record("controlCallbacks");
    }

private:
    void record(const std::string& event) const {
        auto it = settings.find("record");
        if (it == settings.end())
            return;
        if (FILE* f = fopen(it->second.c_str(), "a")) {
            fprintf(f, "%s\n", event.c_str());
            fclose(f);
        }
    }
};

} // namespace

extern "C" QLXPlugins::Plugin* createPlugin() {
    return new TestUserPlugin();
}
