// Whole output configuration files: "config/co-universes.json" then "config/co-other.json", cut at the first 0x00
// byte, set up as the daemon sets them up at start-up (every network destination and serial or USB output built from
// its entry), followed by one frame prepared and sent and the outputs closed. Packets stay in the target's own network
// namespace, and serial ports are pseudo-terminals of its own (see FuzzDevices.h). The single entries of serial and
// USB outputs are fuzzed further by output_config.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzDevices.h"
#include "FuzzInstall.h"
#include "PluginManager.h"
#include "Sequence.h"
#include "UDPOutput.h"
#include "channeloutput/ChannelOutputSetup.h"
#include "channeloutput/GenericSerialOutput.h"
#include "channeloutput/LOREnhancedOutput.h"
#include "channeloutput/LOROutput.h"
#include "channeloutput/OutputPlugin.h"
#include "channeloutput/UDMXOutput.h"
#include "channeloutput/USBDMXOutput.h"
#include "channeloutput/USBPixelnetOutput.h"
#include "channeloutput/USBRelayOutput.h"
#include "channeloutput/USBRenardOutput.h"
#include "log.h"

namespace {

// The output plug-ins as their libraries offer them, under the names the set-up looks them up by.
template <class... Outputs> void addOutputPlugins() {
    (PluginManager::INSTANCE.addPlugin(new OutputPlugin<Outputs>(std::string(outputTypeOf<Outputs>().type))), ...);
}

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
    IsolateFuzzDevices({"ttyUSB0", "ttyUSB1", "ttyACM0", "ttyS0", "ttyAMA0"});
    addOutputPlugins<UDPOutput, USBDMXOutput, LOROutput, LOREnhancedOutput, USBRenardOutput, USBPixelnetOutput,
                     USBRelayOutput, GenericSerialOutput, UDMXOutput>();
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
    DrainFuzzSerialPorts();
    return 0;
}
