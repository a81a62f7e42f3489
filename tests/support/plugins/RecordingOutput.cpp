// A channel output that writes what happens to it, one line per event, into the file its entry names ("record"),
// so tests can follow an output loaded through the real plug-in loader. Entry keys: "name" (tag of the lines),
// "record", "failInit" (Init fails), "ranges" (pairs of first and last channel to report instead of its own range),
// "testing" (supports test patterns), "stamp" (send lines end with the monotonic time in microseconds).
#include <chrono>
#include <cstdio>
#include <string>

#include "Plugins.h"
#include "channeloutput/ChannelOutput.h"

namespace {

class RecordingOutput : public ChannelOutput {
public:
    using ChannelOutput::ChannelOutput;
    ~RecordingOutput() override { record("delete"); }

    int Init(Json::Value config) override {
        m_name = config.get("name", "").asString();
        m_file = config.get("record", "").asString();
        m_ranges = config["ranges"];
        m_testing = config.get("testing", 0).asInt() != 0;
        m_stamp = config.get("stamp", 0).asInt() != 0;
        if (!ChannelOutput::Init(config))
            return 0;
        record("init " + std::to_string(startChannel) + " " + std::to_string(channelCount) + " " + configuredType);
        return config.get("failInit", 0).asInt() ? 0 : 1;
    }
    int Close() override {
        record("close");
        return ChannelOutput::Close();
    }
    void PrepData(unsigned char* channelData) override { record("prep " + hex(channelData + startChannel)); }
    int SendData(unsigned char* channelData) override {
        record("send " + hex(channelData) + (m_stamp ? " " + std::to_string(nowMicros()) : ""));
        return channelCount;
    }
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override {
        if (!m_ranges.isArray()) {
            addRange(startChannel, startChannel + channelCount - 1);
            return;
        }
        for (const auto& r : m_ranges)
            addRange(r[0].asInt(), r[1].asInt());
    }
    void StartingOutput() override { record("starting"); }
    void StoppingOutput() override { record("stopping"); }
    bool SupportsTesting() const override { return m_testing; }
    void OverlayTestData(unsigned char*, int stepCount, float, int testType) override {
        record("test " + std::to_string(stepCount) + " " + std::to_string(testType));
    }

private:
    static long long nowMicros() {
        auto now = std::chrono::steady_clock::now().time_since_epoch();
        return (long long)std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    }
    // The first channels of the output (at most 8) as hex.
    std::string hex(const unsigned char* data) const {
        std::string out;
        char b[3];
        for (unsigned i = 0; i < channelCount && i < 8; i++) {
            snprintf(b, sizeof(b), "%02x", data[i]);
            out += b;
        }
        return out;
    }
    void record(const std::string& event) const {
        if (m_file.empty())
            return;
        if (FILE* f = fopen(m_file.c_str(), "a")) {
            fprintf(f, "%s %s\n", m_name.c_str(), event.c_str());
            fclose(f);
        }
    }

    std::string m_name;
    std::string m_file;
    Json::Value m_ranges;
    bool m_testing = false;
    bool m_stamp = false;
};

class RecordingPlugin : public QLXPlugins::Plugin, public QLXPlugins::ChannelOutputPlugin {
public:
    RecordingPlugin() : QLXPlugins::Plugin(TEST_PLUGIN_NAME) {}
    ChannelOutput* createChannelOutput(unsigned int startChannel, unsigned int channelCount) override {
        return new RecordingOutput(startChannel, channelCount);
    }
};

} // namespace

extern "C" QLXPlugins::Plugin* createPlugin() {
    return new RecordingPlugin();
}
