// Arbitrary JSON as the configuration entry of a serial, USB or bus output: the set-up's start channel and channel
// count, the output's Init, the channel ranges it reports, then two frames from the guarded channel buffer. Ports and
// pins are stand-ins (see support/outputs), the uDMX output gets a bus with one dongle, SPI ports and I2C devices take
// everything and answer success, and "/dev/gpiomem" is a plain file in a temporary root.
#include <stdlib.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <json/json.h>

#include "FuzzChannelBuffer.h"
#include "FuzzI2C.h"
#include "FuzzJson.h"
#include "I2CUtils.h"
#include "SPIUtils.h"
#include "SafeJson.h"
#include "Sequence.h"
#include "channeloutput/GPIO595Output.h"
#include "channeloutput/GPIOOutput.h"
#include "channeloutput/GenericSPIOutput.h"
#include "channeloutput/GenericSerialOutput.h"
#include "channeloutput/ILI9488Output.h"
#include "channeloutput/LOREnhancedOutput.h"
#include "channeloutput/LOROutput.h"
#include "channeloutput/MAX7219MatrixOutput.h"
#include "channeloutput/MCP23017Output.h"
#include "channeloutput/OutputTypes.h"
#include "channeloutput/PCA9685Output.h"
#include "channeloutput/PCF8574Output.h"
#include "channeloutput/SPIws2801Output.h"
#include "channeloutput/UDMXOutput.h"
#include "channeloutput/USBDMXOutput.h"
#include "channeloutput/USBPixelnetOutput.h"
#include "channeloutput/USBRelayOutput.h"
#include "channeloutput/USBRenardOutput.h"
#include "log.h"

namespace {

// Bigger outputs take the same paths; skipping them keeps each run short.
constexpr int MAX_FUZZ_CHANNELS = 1 << 16;
// The shift-register chain sleeps two microseconds a channel.
constexpr int MAX_FUZZ_SHIFTED_CHANNELS = 512;

class AnySPIPort : public SPIBackend {
public:
    int open(int, int) override { return 3; }
    int transfer(int, const uint8_t*, uint8_t*, int length) override { return length; }
    void close(int) override {}
};

// A root holding "/dev/gpiomem" as a file as large as the GPIO block's page needs; read once, before any output.
void makeGPIOMemRoot() {
    static char root[] = "/tmp/qlx-fuzz-root-XXXXXX";
    if (!mkdtemp(root))
        abort();
    std::string dev = std::string(root) + "/dev";
    std::string file = dev + "/gpiomem";
    if (mkdir(dev.c_str(), 0700) != 0 || !std::ofstream(file) || truncate(file.c_str(), 0x201000) != 0)
        abort();
    setenv("QLX_ROOT", root, 1);
}

class OneDongle : public USBBackend {
public:
    bool Start() override { return true; }
    int ListDevices() override { return 1; }
    bool GetDescriptor(int, uint16_t& vendor, uint16_t& product) override {
        vendor = 0x16C0;
        product = 0x05DC;
        return true;
    }
    int BusNumber(int) override { return 1; }
    int DeviceAddress(int) override { return 1; }
    bool Open(int) override { return true; }
    int ControlTransfer(uint8_t, uint8_t, uint16_t, uint16_t, uint8_t*, uint16_t length, unsigned int) override {
        return length;
    }
    void Close() override {}
};

template <class Output> std::unique_ptr<ChannelOutput> make(unsigned int start, unsigned int count) {
    return std::make_unique<Output>(start, count);
}

template <> std::unique_ptr<ChannelOutput> make<UDMXOutput>(unsigned int start, unsigned int count) {
    return std::make_unique<UDMXOutput>(start, count, std::make_unique<OneDongle>());
}

template <> std::unique_ptr<ChannelOutput> make<GPIO595Output>(unsigned int start, unsigned int count) {
    return count <= MAX_FUZZ_SHIFTED_CHANNELS ? std::make_unique<GPIO595Output>(start, count) : nullptr;
}

// The output of the configured type when one of Outputs is the class the set-up would load for it (the fold stops
// at the first match).
template <class... Outputs>
std::unique_ptr<ChannelOutput> makeOutput(std::string_view configured, unsigned int start, unsigned int count) {
    std::string_view type = remappedOutputType(configured);
    std::unique_ptr<ChannelOutput> out;
    (void)((type == outputTypeOf<Outputs>().type && (out = make<Outputs>(start, count), true)) || ...);
    return out;
}

void sendOneFrame(ChannelOutput& out, uint8_t* channelData) {
    // A threaded output's own thread would write the frame some time later; the frame path runs here instead.
    if (auto* threaded = dynamic_cast<ThreadedChannelOutput*>(&out)) {
        threaded->RawSendData(channelData);
        threaded->WaitTimedOut();
    } else {
        out.SendData(channelData);
    }
}

// The channels an output says it reads, cut to the buffer, get the fuzz bytes; refill puts 0x5a back after the run.
void fillRanges(const std::vector<std::pair<int64_t, int64_t>>& ranges, const uint8_t* data, size_t size, bool refill) {
    uint8_t* buffer = FuzzChannelBuffer();
    for (auto [first, last] : ranges) {
        first = std::max<int64_t>(first, 0);
        last = std::min<int64_t>(last, QLXD_MAX_CHANNELS - 1);
        for (int64_t c = first; c <= last; c++)
            buffer[c] = refill || !size ? 0x5a : data[c % size];
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        // Every line formatted, none kept.
        SetLogFile("/dev/null", false);
        QLXLogger::INSTANCE.SetAllLevel(LOG_EXCESS);
        static AnySPIPort spi;
        static AnyI2CDevice i2c;
        SPIUtils::SetBackend(&spi);
        I2CUtils::SetBackend(&i2c);
        makeGPIOMemRoot();
        return true;
    }();
    (void)ready;
    Json::Value config;
    if (!FuzzJsonObject(data, size, config))
        return 0;
    // The ICStation probe waits 1.5 s for an answer; it parses nothing.
    if (textOf(memberOf(config, "subType")) == "ICStation")
        return 0;
    uint32_t start, count;
    if (!FuzzOutputChannels(config, start, count) || (count != 0xFFFFFFFFu && count > MAX_FUZZ_CHANNELS))
        return 0;
    auto out =
        makeOutput<USBDMXOutput, USBPixelnetOutput, LOROutput, LOREnhancedOutput, USBRenardOutput, USBRelayOutput,
                   GenericSerialOutput, UDMXOutput, GPIOOutput, GPIO595Output, MCP23017Output, PCF8574Output,
                   PCA9685Output, GenericSPIOutput, SPIws2801Output, MAX7219MatrixOutput, ILI9488Output>(
            textOf(memberOf(config, "type")), start, count);
    if (!out)
        return 0;
    if (!out->Init(config))
        return 0;
    // The daemon's channel buffer, guarded on both sides, with the fuzz bytes in the channels the output reports:
    // whatever its own code does, a read outside the buffer stops the run. Outputs reporting many channels skip the
    // frame.
    std::vector<std::pair<int64_t, int64_t>> ranges;
    int64_t reads = 0;
    out->GetRequiredChannelRanges([&](int first, int last) {
        ranges.emplace_back(first, last);
        reads += std::max<int64_t>(int64_t(last) - first + 1, 0);
    });
    if (reads <= MAX_FUZZ_CHANNELS) {
        fillRanges(ranges, data, size, false);
        sendOneFrame(*out, FuzzChannelBuffer() + start);
        sendOneFrame(*out, FuzzChannelBuffer() + start);
        fillRanges(ranges, data, size, true);
    }
    out->Close();
    return 0;
}
