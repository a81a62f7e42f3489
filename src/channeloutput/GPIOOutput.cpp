/*
 * Drives a single pin from the first channel of the output, either switched or by PWM. Init reads
 * the options, sets the pin up for the chosen mode and puts it at its dark level, and SendData
 * then follows the same mode and inversion. SendData does not check the pin, so it depends on Init
 * having succeeded.
 */
#include "channeloutput/GPIOOutput.h"

#include "SafeJson.h"
#include "log.h"
#include "pins/PinCapabilities.h"

GPIOOutput::GPIOOutput(unsigned int start, unsigned int count) : ChannelOutput(start, count) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "GPIOOutput::GPIOOutput(%u, %u)\n", start, count);
}

int GPIOOutput::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "GPIOOutput::Init(JSON)\n");
    int gpio = intOf(memberOf(config, "gpio"), 0);
    invert = intOf(memberOf(config, "invert"), 0);
    // Either key turns PWM on. When both are present, "pwm" is read last and overrides "softPWM".
    for (const char* key : {"softPWM", "pwm"}) {
        if (!memberOf(config, key).isNull())
            PWM = intOf(memberOf(config, key), 0);
    }
    pin = PinCapabilities::getPinByGPIO(gpio).ptr();
    if (!pin)
        return RefuseInit("GPIO Pin not configured\n",
                          "GPIO output: GPIO " + std::to_string(gpio) + " is not an available pin on this board");
    if (PWM) {
        if (!pin->supportPWM())
            return RefuseInit("GPIO Pin does now support PWM\n",
                              "GPIO output: GPIO " + std::to_string(gpio) + " cannot do PWM");
        pin->setupPWM(PWM_RANGE);
        // The output starts dark.
        pin->setPWMValue(invert ? PWM_RANGE : 0);
    } else {
        pin->configPin("gpio", true);
        // Dark means low on a normal pin and high on an inverted one.
        pin->setValue(invert != 0);
    }
    return ChannelOutput::Init(config);
}

int GPIOOutput::Close() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "GPIOOutput::Close()\n");
    return ChannelOutput::Close();
}

int GPIOOutput::SendData(unsigned char* channelData) {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "GPIOOutput::SendData(%p)\n", channelData);
    // Other channels of the output are ignored, however many are configured.
    int v = channelData[0];
    // The factor 100 maps 255 to 25500, which is PWM_RANGE, so the two must change together. A
    // value of 128 gives 12800, or 12700 when inverted. Without PWM, each non-zero value counts as
    // on.
    if (PWM)
        pin->setPWMValue((invert ? 255 - v : v) * 100);
    else
        pin->setValue(invert ? v == 0 : v != 0);
    return channelCount;
}

void GPIOOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    // Only the first channel is requested, matching what SendData reads.
    addRange(startChannel, startChannel);
}

void GPIOOutput::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    GPIO Pin       : %d\n", pin ? (int)pin->kernelGpio : -1);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Inverted Output: %s\n", invert ? "Yes" : "No");
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    PWM            : %s\n", PWM ? "Yes" : "No");
    ChannelOutput::DumpConfig();
}
