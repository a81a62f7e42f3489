/*
 * Turns channel values into pulse lengths and writes them to a sixteen-output PWM chip over I2C.
 * Init reads each port's range and programs the chip's frequency; SendData then walks the ports in
 * order, each taking one or two channels of the frame, and gets a count through Value and Count.
 * The last count written is kept per port between frames, so an unchanged port costs no bus
 * traffic. Init has to succeed first, because it opens the device that SendData writes to.
 */
#include "channeloutput/PCA9685Output.h"

#include <algorithm>
#include <climits>

#include "SafeJson.h"
#include "Sequence.h"
#include "common.h"
#include "log.h"

namespace {

constexpr uint8_t MODE1 = 0x00;
constexpr uint8_t PRE_SCALE = 0xFE;
constexpr uint8_t LED0_ON_L = 0x06;
constexpr uint8_t MODE1_SLEEP = 0x10;
constexpr uint8_t MODE1_RESTART_AI_ALLCALL = 0xA1;
constexpr long OSCILLATOR_SETTLE_NS = 1000000;
constexpr uint32_t MIDDLE = 0x7FFF;

enum DataType { ONE_CHANNEL = 0, ONE_REVERSED = 1, TWO_CHANNELS = 2, TWO_REVERSED = 3, TWO_CHANNELS_5 = 5 };
enum ZeroBehavior { ZERO_HOLD = 0, ZERO_AS_VALUE = 1, ZERO_CENTER = 2, ZERO_OFF = 3 };

} // namespace

int PCA9685Output::Prescale(int frequency) {
    // The 25 MHz oscillator over the 4096 steps of a period; the register takes 3 to 255.
    int prescale = (int)(6103.515625f / (float)frequency + 0.5f);
    // Init casts the result to a byte, so the clamp keeps it from wrapping: 10 Hz gives 610, which
    // would be cut to 98 instead of being held at 255.
    return std::clamp(prescale, 3, 255);
}

int PCA9685Output::MicrosToCounts(int micros, int frequency) {
    // micros × frequency × 4095 / 1,000,000 without overflow: the quotient and remainder of the first product.
    int64_t product = (int64_t)micros * frequency;
    // 1500 µs at 50 Hz gives a product of 75,000 and a count of 307; 20,000 µs, the whole period,
    // gives 4095.
    int64_t counts = product / 1000000 * 4095 + product % 1000000 * 4095 / 1000000;
    return (int)std::clamp(counts, (int64_t)INT_MIN, (int64_t)INT_MAX);
}

int PCA9685Output::Port::Channels() const {
    // A type number outside the enum takes one channel, like ONE_CHANNEL.
    return dataType == TWO_CHANNELS || dataType == TWO_REVERSED || dataType == TWO_CHANNELS_5 ? 2 : 1;
}

uint32_t PCA9685Output::Port::Value(const unsigned char* channels) const {
    // Two channels arrive low byte first. A single channel becomes the high byte, so its largest
    // value is 65280, not 65535.
    return Channels() == 2 ? channels[0] + channels[1] * 256u : channels[0] * 256u;
}

uint16_t PCA9685Output::Port::Clamp(int64_t count) const {
    count = std::max(count, (int64_t)min);
    // The upper bound is applied last, so max wins if min lies above it.
    count = std::min(count, (int64_t)max);
    return (uint16_t)count;
}

// False means hold: count is left unset and must not be used. The centre and off cases skip the
// clamp, so off can go below min.
bool PCA9685Output::Port::ZeroCount(uint16_t& count) const {
    switch (zeroBehavior) {
    case ZERO_HOLD:
        return false;
    case ZERO_CENTER:
        count = (uint16_t)center;
        return true;
    case ZERO_OFF:
        count = 0;
        return true;
    default:
        count = Clamp(min);
        return true;
    }
}

bool PCA9685Output::Port::Count(uint32_t v, uint16_t& count) const {
    // Tested before the reversal, so a channel at zero gets the zero behaviour on a reversed port
    // too instead of driving it to max.
    if (v == 0 && zeroBehavior != ZERO_AS_VALUE)
        return ZeroCount(count);
    if (dataType == ONE_REVERSED || dataType == TWO_REVERSED)
        v = 0xFFFF - v;
    // Reached with zero by ZERO_AS_VALUE on a port that is not reversed, which yields min, and by
    // a reversed two-channel port at 65535.
    if (v == 0)
        return ZeroCount(count);
    // Two straight lines meet at center, so center need not lie midway. With 205, 307 and 410, a
    // value of 16384 gives 205 + 51 = 256 and 65535 gives 410.
    int64_t c = v < MIDDLE ? min + (int64_t)v * ((int64_t)center - min) / MIDDLE
                           : center + (int64_t)(v - MIDDLE) * ((int64_t)max - center) / MIDDLE;
    count = Clamp(c);
    return true;
}

PCA9685Output::PCA9685Output(unsigned int start, unsigned int count) : I2CChannelOutput(start, count) {}

int PCA9685Output::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "PCA9685Output::Init(JSON)\n");
    deviceID = AddressOf(memberOf(config, "deviceID"));
    device = textOf(memberOf(config, "device"));
    if (device.empty())
        device = "i2c-1";
    if (!OpenDevice(std::make_unique<I2CUtils>(device, deviceID), "Error opening I2C device for PCA9685 output\n"))
        return 0;
    frequency = intOf(memberOf(config, "frequency"), 0);
    // The frequency has no usable default: a missing one reads as 0 and is refused here, before
    // Prescale would divide by it.
    if (frequency <= 0) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Invalid PCA9685 frequency %d\n", frequency);
        return 0;
    }
    asUsec = intOf(memberOf(config, "asUsec"), 0);
    const Json::Value& portList = memberOf(config, "ports");
    // All sixteen ports are set even when the list is shorter or absent; the rest read from a null
    // element and get zeros.
    for (int n = 0; n < (int)ports.size(); n++) {
        const Json::Value& element = portList.isArray() ? portList[n] : Json::Value::nullSingleton();
        Port& p = ports[n];
        p.min = intOf(memberOf(element, "min"), 0);
        p.max = intOf(memberOf(element, "max"), 0);
        // The default is the midpoint in the units of the configuration, so it has to be taken
        // before the conversion below; 1000 and 2000 µs give 1500.
        p.center = intOf(memberOf(element, "center"), (int)(((int64_t)p.min + p.max) / 2));
        p.dataType = intOf(memberOf(element, "dataType"), 0);
        p.zeroBehavior = intOf(memberOf(element, "zeroBehavior"), 0);
        if (asUsec) {
            p.min = MicrosToCounts(p.min, frequency);
            p.max = MicrosToCounts(p.max, frequency);
            p.center = MicrosToCounts(p.center, frequency);
        }
        // Lies beyond the 4096 steps of a period, so the first count within the period differs
        // from it and is written.
        p.last = 0xFFFF;
    }

    int mode = i2c->readByteData(MODE1);
    uint8_t old = mode < 0 ? 0 : (uint8_t)mode;
    // The chip accepts a new prescale value only while its oscillator sleeps. The mask also clears
    // the restart bit so that it is not triggered here.
    i2c->writeByteData(MODE1, (old & 0x6F) | MODE1_SLEEP);
    i2c->writeByteData(PRE_SCALE, (uint8_t)Prescale(frequency));
    i2c->writeByteData(MODE1, old);
    SleepNanoseconds(OSCILLATOR_SETTLE_NS);
    // Wakes the chip even if the mode read earlier had the sleep bit set. Auto-increment is what
    // lets SendData fill a port's four registers with one block write.
    i2c->writeByteData(MODE1, (old & 0xEF) | MODE1_RESTART_AI_ALLCALL);
    SleepNanoseconds(OSCILLATOR_SETTLE_NS);
    LimitChannelCount("PCA9685", QLXD_MAX_CHANNELS);
    return ChannelOutput::Init(config);
}

int PCA9685Output::SendData(unsigned char* channelData) {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "PCA9685Output::SendData(%p)\n", channelData);
    unsigned int next = 0;
    for (int n = 0; n < (int)ports.size(); n++) {
        Port& p = ports[n];
        // Ports are served in order, so the first one whose channels do not fit ends the frame for
        // all ports after it.
        if (next + p.Channels() > channelCount)
            break;
        uint16_t count;
        bool write = p.Count(p.Value(channelData + next), count);
        next += p.Channels();
        // A held port has already used up its channels above, so later ports keep their places.
        // Each port owns four registers: port 3 starts at 0x12, and a count of 307 goes out as 0,
        // 0, 0x33, 0x01.
        if (!write || count == p.last)
            continue;
        // On at step 0 of the period, off at the count.
        const uint8_t bytes[4] = {0, 0, (uint8_t)(count & 0xFF), (uint8_t)(count >> 8)};
        // A count the chip did not take is sent again with the next frame.
        if (i2c->writeI2CBlockData((uint8_t)(LED0_ON_L + 4 * n), bytes, 4) >= 0)
            p.last = count;
    }
    return channelCount;
}

// The limits appear as counts, even when the configuration gave microseconds, because Init
// converts them in place.
void PCA9685Output::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "PCA9685Outputs::DumpConfig()\n");
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    deviceID: %X\n", deviceID);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Frequency: %d\n", frequency);
    for (int n = 0; n < (int)ports.size(); n++) {
        const Port& p = ports[n];
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Port %d:    Min:    %d\n", n, p.min);
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "                Center: %d\n", p.center);
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "                Max:    %d\n", p.max);
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "                DataType: %d\n", p.dataType);
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "                ZeroType: %d\n", p.zeroBehavior);
    }
    ChannelOutput::DumpConfig();
}
