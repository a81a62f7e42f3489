/*
 * Sends pixel strings to the Pi's two PWM channels through the rpi_ws281x library and to two SPI
 * devices as raw bytes. Init checks the board, finds the pin file, claims the library, gives each
 * string a destination and then starts the library. For each frame PrepData fills the library's
 * LED buffers and the SPI buffers, and RawSendData transmits them. Entry i of stringChannels
 * belongs to entry i of strings, so both must change together. The control block is shared by the
 * whole process, so it may be touched only between claiming and releasing it.
 */
#include "channeloutput/RPIWS281xOutput.h"

#include <ws2811.h>

#include <algorithm>
#include <atomic>

#include "SafeJson.h"
#include "SystemRoot.h"
#include "Warnings.h"
#include "channeloutput/PixelStringTester.h"
#include "common.h"
#include "jsonutils.h"
#include "log.h"
#include "pins/PinCapabilities.h"
#include "pins/RaspberryPiModel.h"
#include "settings.h"

namespace {

constexpr uint32_t FREQUENCY_HZ = 800000;
constexpr int DMA_CHANNEL = 10;
// Four bytes per LED with the shifts 0, 8, 16 and 24: the library sends the LED buffer in memory order.
constexpr int STRIP_TYPE = 0x18000810;
// At this rate a string of 300 channels, 2400 bits, needs at least 2.4 ms per frame.
constexpr int SPI_SPEED_HZ = 1000000;
// Differs from -1: a string with -1 is kept but sent nowhere, while a skipped one is never stored.
constexpr int SKIPPED = -2;

// The boards whose revisions the library's hardware table holds (the Zero 2 W and the Pi 5 are not among them), as
// their device trees name them, with the names the mainline kernel gives some of them.
constexpr std::string_view SUPPORTED_MODELS[] = {
    "Raspberry Pi Model A",
    "Raspberry Pi Model B",
    "Raspberry Pi Model A Plus",
    "Raspberry Pi Model A+",
    "Raspberry Pi Model B Plus",
    "Raspberry Pi Model B+",
    "Raspberry Pi Compute Module",
    "Raspberry Pi Zero",
    "Raspberry Pi Zero W",
    "Raspberry Pi 2 Model B",
    "Raspberry Pi 3 Model B",
    "Raspberry Pi 3 Model B Plus",
    "Raspberry Pi 3 Model B+",
    "Raspberry Pi 3 Model A Plus",
    "Raspberry Pi 3 Model A+",
    "Raspberry Pi Compute Module 3",
    "Raspberry Pi Compute Module 3 Plus",
    "Raspberry Pi Compute Module 3+",
    "Raspberry Pi 4 Model B",
    "Raspberry Pi 400",
    "Raspberry Pi Compute Module 4",
};

// The library's control block is a single object of the process; the output holding it is recorded here.
ws2811_t ledstring;
// Null while the library is free. It is atomic so that two outputs starting together cannot both
// claim it.
std::atomic<const RPIWS281xOutput*> libraryOwner{nullptr};

// Version "2.x" turns "Morvek" into "Morvek-v2"; versions other than the two listed, the empty one
// included, add nothing.
std::string pinoutSuffix(const std::string& version) {
    if (version == "2.x")
        return "-v2";
    if (version == "3.x")
        return "-v3";
    return "";
}

} // namespace

RPIWS281xOutput::RPIWS281xOutput(unsigned int startChannel, unsigned int channelCount,
                                 RaspberryPiModel::Reader readModel)
    : ThreadedChannelOutput(startChannel, channelCount), readModel(std::move(readModel)) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "RPIWS281xOutput::RPIWS281xOutput(%u, %u)\n", startChannel, channelCount);
    // The array has no initial values of its own, and destinationOf searches all of it to see
    // which channels and devices are taken.
    stringChannels.fill(-1);
}

RPIWS281xOutput::~RPIWS281xOutput() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "RPIWS281xOutput::~RPIWS281xOutput()\n");
    // The thread must end before the library and the buffers it sends from go away. After an
    // earlier Close, releaseLibrary finds its flags cleared and does nothing.
    StopOutputThread();
    releaseLibrary();
}

std::string RPIWS281xOutput::PinConfigurationPath(const std::string& subType, const std::string& pinoutVersion) {
    // The name becomes part of a path: it must stay a plain file name inside the strings folders.
    if (subType.find_first_of(std::string("/\0", 2)) != std::string::npos)
        return "";
    const std::string name = subType + pinoutSuffix(pinoutVersion) + ".json";
    for (const std::string& folder : {getQLXMediaDir("/tmp/strings/"), SystemRootPath("/opt/qlx/capes/pi/strings/")}) {
        const std::string path = folder + name;
        if (FileExists(path))
            return path;
    }
    return "";
}

// Always returns false, so Init can log, warn and return 0 in one statement.
bool RPIWS281xOutput::fail(const std::string& log, const std::string& warning) {
    LogErr(QLXLogger::INSTANCE.ChannelOut, "%s", log.c_str());
    WarningHolder::AddWarning(warning);
    return false;
}

int RPIWS281xOutput::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "RPIWS281xOutput::Init(JSON)\n");
    // The library maps the Pi's peripherals through /dev/mem: on any other machine that would be its memory.
    const std::string refusal = RaspberryPiModel::RefusalReason(readModel(), SUPPORTED_MODELS, "rpi_ws281x");
    if (!refusal.empty())
        return fail("RPIWS281x cannot start: " + refusal + "\n", "RPIWS281x: " + refusal);
    std::string subType = textOf(memberOf(config, "subType"));
    if (subType.empty())
        subType = "Morvek";
    const std::string pinoutVersion = textOf(memberOf(config, "pinoutVersion"));
    const std::string name = subType + pinoutSuffix(pinoutVersion);

    const std::string path = PinConfigurationPath(subType, pinoutVersion);
    if (path.empty())
        return fail("No output pin configuration for " + name + "\n",
                    "RPIWS281x: No output pin configuration for: " + name);
    Json::Value pinConfig;
    if (!LoadJsonFromFile(path, pinConfig))
        return fail("Could not read pin configuration for " + name + "\n",
                    "RPIWS281x: Could not read pin configuration for: " + name);
    // Claimed only after the board and pin file checks, so a failure there never holds the
    // library. A failure after this point keeps the claim until Close or the destructor releases
    // it.
    if (!claimLibrary())
        return fail("Only one RPIWS281x output can run at a time\n",
                    "RPIWS281x: Only one RPIWS281x output can run at a time");

    // Has to come after the claim, since it wipes the shared control block, and before
    // readStrings, which writes pins and LED counts into it.
    setUpLibrary();
    if (!readStrings(memberOf(config, "outputs"), memberOf(pinConfig, "outputs")))
        return 0;
    // The library reads the pins in ws2811_init, so they must be in their final places by then.
    moveChannel0ToPWM0();
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "   Found %d strings of pixels\n", static_cast<int>(strings.size()));

    const ws2811_return_t result = ws2811_init(&ledstring);
    if (result != WS2811_SUCCESS) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "ws2811_init() failed with error: %d\n", static_cast<int>(result));
        LogErr(QLXLogger::INSTANCE.ChannelOut, "rpi_ws281x: %s\n", ws2811_get_return_t_str(result));
        WarningHolder::AddWarning("RPIWS281x: ws2811_init() failed.  Error code: " +
                                  std::to_string(static_cast<int>(result)));
        return 0;
    }
    // Set only after a successful start, because it is what makes releaseLibrary call ws2811_fini.
    libraryStarted = true;
    PixelString::AutoCreateOverlayModels(strings);
    return ThreadedChannelOutput::Init(config);
}

bool RPIWS281xOutput::claimLibrary() {
    // The exchange succeeds only while the owner is null, so checking and claiming are one step.
    const RPIWS281xOutput* none = nullptr;
    ownsLibrary = libraryOwner.compare_exchange_strong(none, this);
    return ownsLibrary;
}

void RPIWS281xOutput::releaseLibrary() {
    // The library is shut down before the owner is cleared; the other way round, a new owner could
    // reset the control block while it is still being torn down.
    if (libraryStarted)
        ws2811_fini(&ledstring);
    libraryStarted = false;
    if (ownsLibrary)
        libraryOwner = nullptr;
    ownsLibrary = false;
}

void RPIWS281xOutput::setUpLibrary() {
    // Clears what an earlier output may have left behind. A channel whose count stays 0 drives no
    // LEDs.
    ledstring = ws2811_t{};
    ledstring.freq = FREQUENCY_HZ;
    ledstring.dmanum = DMA_CHANNEL;
    for (ws2811_channel_t& c : ledstring.channel) {
        c.gpionum = 0;
        c.invert = 0;
        c.count = 0;
        c.strip_type = STRIP_TYPE;
        // Full brightness, so the library does not scale the bytes down.
        c.brightness = 255;
        // ws2811_init allocates the LED buffers from the counts, so PrepData may write to them
        // only after a successful start.
        c.leds = nullptr;
    }
}

bool RPIWS281xOutput::readStrings(const Json::Value& outputs, const Json::Value& pinOutputs) {
    // Outputs that are not an array count as no strings, which is not a failure.
    for (Json::ArrayIndex i = 0; outputs.isArray() && i < outputs.size(); i++) {
        const int number = static_cast<int>(i) + 1;
        // Kept strings without a destination count towards the limit too. This also keeps the
        // index into stringChannels in range.
        if (strings.size() == MAX_STRINGS) {
            const std::string text = "Only four strings can be driven; string " + std::to_string(number) +
                                     " and the strings after it are skipped";
            LogWarn(QLXLogger::INSTANCE.ChannelOut, "%s\n", text.c_str());
            WarningHolder::AddWarning("RPIWS281x: " + text);
            break;
        }
        // Pins are matched by position in the config, so a skipped string does not shift the pins
        // of those after it. A missing entry gives an empty pin and thereby destination -1.
        const std::string pin =
            pinOutputs.isArray() && i < pinOutputs.size() ? textOf(memberOf(pinOutputs[i], "pin")) : "";
        const int destination = destinationOf(number, pin);
        if (destination == SKIPPED)
            continue;
        auto ps = std::make_unique<PixelString>(false);
        if (!ps->Init(outputs[i]))
            return false;
        if (destination == 0 || destination == 1) {
            ws2811_channel_t& c = ledstring.channel[destination];
            c.gpionum = static_cast<int>(PinCapabilities::getPinByName(pin).gpioLine);
            // The library counts LEDs of four bytes, so the division is rounded up to cover the
            // last channels: 150 RGB pixels are 450 channels, giving 113 LEDs or 452 bytes.
            c.count = ps->channelCount / 4 + 1;
        } else if (destination >= SPI_DEVICE_0) {
            const int device = destination - SPI_DEVICE_0;
            spi[device] = std::make_unique<SPIUtils>(device, SPI_SPEED_HZ);
            spiBuffer[device].assign(ps->channelCount, 0);
            spiLength[device] = ps->channelCount;
        }
        // Written just before the push_back, so the size is the index the string is about to get.
        stringChannels[strings.size()] = destination;
        strings.push_back(std::move(ps));
    }
    return true;
}

// PWM strings take the library's channels in turn and each SPI device carries one string; a string past those is
// skipped, since sharing a channel or device would send two strings' bytes from one buffer.
int RPIWS281xOutput::destinationOf(int number, const std::string& pin) {
    std::string reason;
    int destination = -1;
    if (!pin.empty() && pin[0] == 'P') {
        // Only kept strings are in stringChannels, so the count is also the next free channel: the
        // first PWM string gets 0, the second 1, and a third finds 2 in use and is skipped.
        const int used = static_cast<int>(
            std::count_if(stringChannels.begin(), stringChannels.end(), [](int c) { return c == 0 || c == 1; }));
        destination = used;
        if (used == 2)
            reason = "both PWM channels are in use";
    } else if (pin == "spidev0.0" || pin == "spidev0.1") {
        // The last digit picks the device, so "spidev0.1" becomes destination 3.
        destination = SPI_DEVICE_0 + (pin.back() - '0');
        if (std::find(stringChannels.begin(), stringChannels.end(), destination) != stringChannels.end())
            reason = pin + " is in use";
    }
    if (reason.empty())
        return destination;
    const std::string text = "String " + std::to_string(number) + " skipped: " + reason;
    LogWarn(QLXLogger::INSTANCE.ChannelOut, "%s\n", text.c_str());
    WarningHolder::AddWarning("RPIWS281x: " + text);
    return SKIPPED;
}

// Channel 0 of the library must sit on a pin with PWM0.
void RPIWS281xOutput::moveChannel0ToPWM0() {
    ws2811_channel_t& c0 = ledstring.channel[0];
    ws2811_channel_t& c1 = ledstring.channel[1];
    // GPIO 13 and 19 carry PWM1, and 0 means that no pin was set. With any other pin the channels
    // stay as they are.
    if (c0.gpionum != 0 && c0.gpionum != 13 && c0.gpionum != 19)
        return;
    std::swap(c0.gpionum, c1.gpionum);
    std::swap(c0.count, c1.count);
    // Channel 1 had no pin, so channel 0 now has a count of 0 and gets GPIO 18, a PWM0 pin, as a
    // placeholder. A single string on GPIO 19 thus ends up on channel 1, with 18 and no LEDs on
    // channel 0.
    if (c0.gpionum == 0)
        c0.gpionum = 18;
    // The strings follow their swapped channels; otherwise PrepData would copy their bytes into
    // the other channel's LED buffer.
    for (int& c : stringChannels)
        if (c == 0 || c == 1)
            c = 1 - c;
}

// Only records the test; the channel data stays untouched, because PrepData lets a tester draw
// straight into each string's stream. The values hold until the next call.
void RPIWS281xOutput::OverlayTestData(unsigned char*, int cycleNum, float percentOfCycle, int type) {
    testCycle = cycleNum;
    testPercent = percentOfCycle;
    testType = type;
}

void RPIWS281xOutput::PrepData(unsigned char* channelData) {
    // Fetched once per frame, as this also prepares the tester. Null means that the strings show
    // the channel data.
    PixelStringTester* tester = PixelStringTester::getFrameTester(testType, testCycle, testPercent);
    for (size_t i = 0; i < strings.size(); i++) {
        const int destination = stringChannels[i];
        if (destination < 0)
            continue;
        PixelString* ps = strings[i].get();
        uint32_t length = ps->channelCount;
        const uint8_t* bytes = tester ? tester->createTestData(ps, testCycle, testPercent, channelData, length)
                                      : ps->prepareOutput(channelData);
        if (destination < SPI_DEVICE_0) {
            // The LEDs are 32-bit words but are filled as plain bytes. The rounded-up LED count
            // guarantees room for channelCount bytes.
            std::copy_n(bytes, ps->channelCount, reinterpret_cast<uint8_t*>(ledstring.channel[destination].leds));
        } else {
            std::vector<uint8_t>& buffer = spiBuffer[destination - SPI_DEVICE_0];
            // A tester may change the length, so the copy is limited to the buffer. After a
            // shorter stream the rest of the buffer keeps its earlier bytes, and the transfer
            // still sends the full length.
            std::copy_n(bytes, std::min<size_t>(length, buffer.size()), buffer.begin());
        }
    }
}

// The argument is only logged; the bytes come from the buffers PrepData filled. A failed render is
// logged and the SPI strings are still sent.
void RPIWS281xOutput::RawSendData(unsigned char* data) {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "RPIWS281xOutput::RawSendData(%p)\n", data);
    if (ws2811_render(&ledstring) != WS2811_SUCCESS)
        LogErr(QLXLogger::INSTANCE.ChannelOut, "ws2811_render() failed\n");
    for (int device = 0; device < 2; device++)
        if (spiLength[device])
            spi[device]->xfer(spiBuffer[device].data(), nullptr, spiLength[device]);
}

void RPIWS281xOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    for (const auto& ps : strings)
        ps->GetRequiredChannelRange(addRange);
}

// The thread renders until it stops, so the library is released after it.
int RPIWS281xOutput::Close() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "RPIWS281xOutput::Close()\n");
    StopOutputThread();
    releaseLibrary();
    return ThreadedChannelOutput::Close();
}

// Strings are numbered from 0 among the kept ones, unlike the warnings, which count config entries
// from 1. The GPIO shown is the one in use after moveChannel0ToPWM0.
void RPIWS281xOutput::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "RPIWS281xOutput::DumpConfig()\n");
    for (size_t i = 0; i < strings.size(); i++) {
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "    String #%d\n", static_cast<int>(i));
        const int destination = stringChannels[i];
        if (destination == 0 || destination == 1)
            LogDebug(QLXLogger::INSTANCE.ChannelOut, "      GPIO       : %d\n", ledstring.channel[destination].gpionum);
        else if (destination >= SPI_DEVICE_0)
            LogDebug(QLXLogger::INSTANCE.ChannelOut, "      SPI        : %d\n", destination - SPI_DEVICE_0);
        strings[i]->DumpConfig();
    }
    ThreadedChannelOutput::DumpConfig();
}
