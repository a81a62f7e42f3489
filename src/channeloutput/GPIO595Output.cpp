/*
 * Shifts one bit a channel into a register chain and then shows all the bits at once with the
 * latch. Init looks up the three pins and sets their idle levels before it calls the base Init,
 * because RawSendData uses the pins without checking them. Only zero and non-zero channel values
 * are told apart, so there is no dimming.
 */
#include "channeloutput/GPIO595Output.h"

#include "SafeJson.h"
#include "Sequence.h"
#include "common.h"
#include "log.h"
#include "pins/PinCapabilities.h"

namespace {

// The 74HC595 needs far less; a microsecond keeps every edge visible on long wires.
constexpr long EDGE_WAIT_NS = 1000;

// A missing key gives null without any lookup; a value that cannot be read as a number is looked
// up as -1.
const PinCapabilities* pinOf(const Json::Value& config, const char* key) {
    const Json::Value& number = memberOf(config, key);
    return number.isNull() ? nullptr : PinCapabilities::getPinByGPIO(intOf(number, -1)).ptr();
}

int gpioOf(const PinCapabilities* pin) {
    return pin ? (int)pin->kernelGpio : -1;
}

} // namespace

GPIO595Output::GPIO595Output(unsigned int start, unsigned int count) : ThreadedChannelOutput(start, count) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "GPIO595Output::GPIO595Output(%u, %u)\n", start, count);
}

GPIO595Output::~GPIO595Output() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "GPIO595Output::~GPIO595Output()\n");
    // The thread calls RawSendData on this object, so it has to end before the derived part is
    // destroyed.
    StopOutputThread();
}

int GPIO595Output::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "GPIO595Output::Init(JSON)\n");
    clockPin = pinOf(config, "clockPin");
    dataPin = pinOf(config, "dataPin");
    latchPin = pinOf(config, "latchPin");
    if (!clockPin || !dataPin || !latchPin)
        return RefuseInit("GPIO595 Invalid Config\n",
                          "GPIO595: the clock, data and latch pins must all be available pins on this board");
    for (const PinCapabilities* pin : {clockPin, dataPin, latchPin})
        pin->configPin("gpio", true);
    // The clock idles low so that the first bit of a frame gets a rising edge, and the latch idles
    // high between frames.
    clockPin->setValue(false);
    dataPin->setValue(false);
    latchPin->setValue(true);
    // The send thread reads the channel buffer in place: never past its end.
    LimitChannelCount("GPIO595", QLXD_MAX_CHANNELS);
    return ThreadedChannelOutput::Init(config);
}

int GPIO595Output::Close() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "GPIO595Output::Close()\n");
    return ThreadedChannelOutput::Close();
}

void GPIO595Output::RawSendData(unsigned char* channelData) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "GPIO595Output::RawSendData(%p)\n", channelData);
    // The 74HC595 copies its shift register to its outputs on the rising edge of the latch.
    // Holding the latch low while shifting therefore keeps the previous frame on the outputs.
    latchPin->setValue(false);
    SleepNanoseconds(EDGE_WAIT_NS);
    // The last channel goes first, so channel k ends up on output k of the chain.
    for (unsigned int i = channelCount; i-- > 0;) {
        // The data level must be set before the clock rises, since that edge is what shifts the
        // bit in. With 16 channels the loop sends channel 15 first and channel 0 last; with none
        // it sends nothing.
        dataPin->setValue(channelData[i] != 0);
        clockPin->setValue(true);
        SleepNanoseconds(EDGE_WAIT_NS);
        clockPin->setValue(false);
        SleepNanoseconds(EDGE_WAIT_NS);
    }
    // This rising edge makes the whole frame appear at once.
    latchPin->setValue(true);
    SleepNanoseconds(EDGE_WAIT_NS);
}

void GPIO595Output::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    // Both ends are inclusive, hence the minus one.
    addRange(startChannel, startChannel + channelCount - 1);
}

void GPIO595Output::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Clock Pin: %d\n", gpioOf(clockPin));
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Data Pin : %d\n", gpioOf(dataPin));
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Latch Pin: %d\n", gpioOf(latchPin));
    ThreadedChannelOutput::DumpConfig();
}
