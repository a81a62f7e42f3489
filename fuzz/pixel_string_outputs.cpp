// Arbitrary pin files and output configurations into the PWM/SPI WS281x output and the clocked-strip output, on the
// recording WS281x library, an SPI port that drops what it is sent and a GPIO register file. The input is the pin file,
// a line "---", then the output's JSON (without the line, the whole input is the JSON and there is no pin file). Each
// output that sets up prepares and sends a frame over a full channel buffer, normally and under a pixel test.
#include <ws2811_recorder.h>

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "FuzzChannelBuffer.h"
#include "FuzzInstall.h"
#include "SPIUtils.h"
#include "Sequence.h"
#include "Warnings.h"
#include "channeloutput/RPIWS281xOutput.h"
#include "channeloutput/SpixelsOutput.h"
#include "jsonutils.h"
#include "overlays/PixelOverlayManager.h"
#include "pins/PiGPIOPinCapabilities.h"

namespace {

class DroppingSPI : public SPIBackend {
public:
    int open(int, int) override { return 3; }
    int transfer(int, const uint8_t*, uint8_t*, int length) override { return length; }
    void close(int) override {}
};

DroppingSPI spi;
// The fuzz build links the recorder of the peripheral library, so the header pins may be made here.
PiGPIOPinProvider pins([] { return std::string("Raspberry Pi 4 Model B Rev 1.4"); });
const std::string SEPARATOR = "\n---\n";

// The PWM library starts only on the boards it supports: the fuzzed one is a Pi 4.
std::string pi4() {
    return "Raspberry Pi 4 Model B Rev 1.4";
}

template <class Output, class... Board> void runOutput(const Json::Value& config, Board... board) {
    auto output = std::make_unique<Output>(0, 1000, board...);
    if (!output->Init(config))
        return;
    uint8_t* channels = FuzzChannelBuffer();
    output->PrepData(channels);
    output->RawSendData(channels);
    output->OverlayTestData(channels, 3, 0.5f, 1);
    output->PrepData(channels);
    output->RawSendData(channels);
    output->GetRequiredChannelRanges([](int, int) {});
    output->Close();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    SilenceFuzzLog();
    SPIUtils::SetBackend(&spi);
    PinCapabilities::InitGPIO("QLXFUZZ", &pins);
    // The clocked strips store into the GPIO block's page of this file.
    const std::string gpiomem = FuzzSystemPath("dev/gpiomem");
    WriteFuzzFile(gpiomem, "");
    if (truncate(gpiomem.c_str(), 0x201000) != 0)
        abort();
    // The overlay models of strings have a target of their own.
    PixelOverlayManager::INSTANCE.autoCreate = false;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find(SEPARATOR);
    const std::string pinFile = FuzzSystemPath("opt/qlx/capes/pi/strings/Morvek.json");
    if (split == std::string::npos)
        RemoveFuzzFile(pinFile);
    else
        WriteFuzzFile(pinFile, input.substr(0, split));
    Json::Value config;
    if (!LoadJsonFromString(split == std::string::npos ? input : input.substr(split + SEPARATOR.size()), config))
        return 0;
    ws2811rec::reset();
    runOutput<RPIWS281xOutput>(config, pi4);
    runOutput<SpixelsOutput>(config);
    // Warnings quote fuzzed values; dropped so they do not pile up across inputs.
    for (const std::string& w : WarningHolder::GetWarnings())
        WarningHolder::RemoveWarning(w);
    return 0;
}
