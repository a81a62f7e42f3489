// Output configuration files: "config/co-universes.json" then "config/co-other.json", cut at the first 0x00 byte,
// set up as the daemon sets them up at start-up (every destination built by its output), followed by one frame
// prepared and sent and the outputs closed. Packets stay in the target's own network namespace.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzInstall.h"
#include "PluginManager.h"
#include "Plugins.h"
#include "Sequence.h"
#include "UDPOutput.h"
#include "channeloutput/ChannelOutputSetup.h"
#include "log.h"

namespace {

// The UDP output as its plug-in library offers it, under the name the set-up looks it up by.
class FuzzUDPPlugin : public QLXPlugins::Plugin, public QLXPlugins::ChannelOutputPlugin {
public:
    FuzzUDPPlugin() : QLXPlugins::Plugin("UDPOutput") {}
    ChannelOutput* createChannelOutput(unsigned int startChannel, unsigned int channelCount) override {
        return new UDPOutput(startChannel, channelCount);
    }
};

} // namespace

// Controllers are pinged at set-up, each with a wait of up to a second. The target's namespace has no host but
// itself, so the answer is known at once: loopback addresses answer, nothing else does. (This stands in for the
// library's ping, which is not linked.)
int ping(const std::string& host, int) {
    return host.rfind("127.", 0) == 0 ? 100 : 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    QLXLogger::INSTANCE.Init();
    SilenceFuzzLog();
    PluginManager::INSTANCE.addPlugin(new FuzzUDPPlugin);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<char> frame(QLXD_MAX_CHANNELS, 0x55);
    std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t cut = text.find('\0');
    WriteFuzzFile(FuzzMediaPath("config/co-universes.json"), std::string(text.substr(0, cut)));
    WriteFuzzFile(FuzzMediaPath("config/co-other.json"),
                  cut == std::string_view::npos ? std::string() : std::string(text.substr(cut + 1)));
    InitializeChannelOutputs();
    GetOutputRangesAsString(true, true);
    StartingOutput();
    PrepareChannelData(frame.data());
    SendChannelData(frame.data());
    StoppingOutput();
    CloseChannelOutputs();
    return 0;
}
