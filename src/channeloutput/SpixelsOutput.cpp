/*
 * Drives several clocked pixel strips that share one clock. Init pairs each configured string with
 * an LEDStrip, registers the strip with MultiSPI and starts the send thread last. For each frame,
 * PrepData writes the mapped and brightness-corrected colours into the strips, and RawSendData has
 * MultiSPI clock them all out. The vectors strips and strings run in parallel: index i in one
 * belongs to index i in the other.
 */
#include "channeloutput/SpixelsOutput.h"

#include "SafeJson.h"
#include "common.h"
#include "log.h"

namespace {

constexpr double CLOCK_MHZ = 4.0;
constexpr int CLOCK_GPIO = 27;
// Indexed by the string's port number: port 0 uses GPIO 18 and port 15 uses GPIO 20.
constexpr int CONNECTOR_GPIOS[16] = {18, 23, 22, 5, 12, 16, 19, 21, 4, 17, 24, 25, 6, 13, 26, 20};

} // namespace

SpixelsOutput::SpixelsOutput(unsigned int startChannel, unsigned int channelCount)
    : ThreadedChannelOutput(startChannel, channelCount) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "SpixelsOutput::SpixelsOutput(%u, %u)\n", startChannel, channelCount);
}

SpixelsOutput::~SpixelsOutput() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "SpixelsOutput::~SpixelsOutput()\n");
    // The thread sends through spi and the strips, so it must end before these members are
    // destroyed.
    StopOutputThread();
}

int SpixelsOutput::DataGPIO(int portNumber) {
    return portNumber >= 0 && portNumber < 16 ? CONNECTOR_GPIOS[portNumber] : 0;
}

int SpixelsOutput::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "SpixelsOutput::Init(JSON)\n");
    spi = std::make_unique<MultiSPI>(CLOCK_MHZ, CLOCK_GPIO);
    if (!spi->Map())
        return RefuseInit("Spixels: could not map the GPIO registers\n",
                          "Spixels: the GPIO registers (/dev/gpiomem) could not be mapped; is this a Raspberry Pi?");
    const Json::Value& outputs = memberOf(config, "outputs");
    // If "outputs" is missing or not an array, the loop does not run and the output starts without
    // strings.
    for (Json::ArrayIndex i = 0; outputs.isArray() && i < outputs.size(); i++) {
        auto ps = std::make_unique<PixelString>(false);
        if (!ps->Init(outputs[i]))
            return 0;
        const int pixels = ps->channelCount / 3;
        // A string with fewer than three channels has no whole pixel. It is left out of both
        // vectors, so their indexes still match.
        if (pixels == 0)
            continue;
        const std::string protocol = textOf(memberOf(outputs[i], "protocol"));
        // The protocol is compared in lower case, while the error below shows it as configured.
        // One unknown protocol fails the whole Init, before any thread runs.
        std::unique_ptr<LEDStrip> strip = LEDStrip::Create(toLowerCopy(protocol), DataGPIO(ps->portNumber), pixels);
        if (!strip) {
            LogErr(QLXLogger::INSTANCE.ChannelOut, "Unknown Pixel Protocol: %s\n", protocol.c_str());
            return 0;
        }
        // MultiSPI is given the strip object itself; moving the unique_ptr into the vector
        // afterwards does not change the object's address.
        spi->AddStrip(*strip);
        strips.push_back(std::move(strip));
        strings.push_back(std::move(ps));
    }
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "   Found %d strings of pixels\n", static_cast<int>(strings.size()));
    PixelString::AutoCreateOverlayModels(strings);
    // This starts the send thread, so all strips must be registered by now.
    return ThreadedChannelOutput::Init(config);
}

// Only whole pixels are set: a string whose byte count is not a multiple of three has a short last group, and the
// strip holds channelCount / 3 pixels.
void SpixelsOutput::PrepData(unsigned char* channelData) {
    for (size_t i = 0; i < strings.size(); i++) {
        const PixelString& ps = *strings[i];
        const int* map = ps.outputMap.data();
        const uint8_t* const* tables = ps.brightnessMaps.data();
        LEDStrip& strip = *strips[i];
        // With 8 channels, j runs over 0 and 1, since 3 * 2 + 2 is not below 8; that matches the 8
        // / 3 = 2 pixels the strip was created with.
        for (int j = 0; 3 * j + 2 < ps.channelCount; j++) {
            const int k = 3 * j;
            // Each colour byte has its own map entry, which names its channel in the buffer, and
            // its own 256-way lookup by value, so colour order and brightness are settled here.
            strip.SetPixel(j, tables[k][channelData[map[k]]], tables[k + 1][channelData[map[k + 1]]],
                           tables[k + 2][channelData[map[k + 2]]]);
        }
    }
}

void SpixelsOutput::RawSendData(unsigned char* data) {
    // The frame pointer is only logged: the colours to send are already in the strips, put there
    // by PrepData.
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "SpixelsOutput::RawSendData(%p)\n", data);
    if (spi)
        spi->SendBuffers();
}

void SpixelsOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    for (const auto& ps : strings)
        ps->GetRequiredChannelRange(addRange);
}

int SpixelsOutput::Close() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "SpixelsOutput::Close()\n");
    return ThreadedChannelOutput::Close();
}

void SpixelsOutput::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "SpixelsOutput::DumpConfig()\n");
    for (size_t i = 0; i < strings.size(); i++) {
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "    String #%d\n", static_cast<int>(i));
        strings[i]->DumpConfig();
    }
    ThreadedChannelOutput::DumpConfig();
}
