/*
 * Publishes the values of one light as an MQTT text message whenever they change. Init needs the
 * shared mqtt client and takes the topic, the payload template and the channel type. For each
 * frame RawSendData has readValues bring the channels into the fixed order red, green, blue,
 * white, compares them with lastValues, and on a difference publishes the template as filled by
 * FillTemplate. The colour conversion runs only for templates that still hold a percent sign after
 * the simpler placeholders.
 */
#include "channeloutput/MQTTOutput.h"

#include <algorithm>
#include <cmath>

#include "MosquittoClient.h"
#include "SafeJson.h"
#include "Warnings.h"
#include "jsonutils.h"
#include "log.h"

namespace {

// Hue in degrees, saturations, intensity and value of a colour, each as the template shows it.
struct ColourModel {
    float hue = 0;
    float saturationHSI = 0;
    float saturationHSV = 0;
    float intensity = 0;
    float value = 0;
};

// Works from the largest and smallest component. For 255, 128, 0 these are 1 and 0, so value is 1,
// intensity 0.50, both saturations 1 and hue (0.502 - 0) * 60 = 30.1 degrees.
ColourModel colourModel(unsigned char red, unsigned char green, unsigned char blue) {
    float r = red / 255.0f, g = green / 255.0f, b = blue / 255.0f;
    float M = std::max({r, g, b});
    float m = std::min({r, g, b});
    float d = M - m;
    ColourModel c;
    c.value = M;
    c.intensity = (float)((double)((g + r) + b) * 0.3333333333333333);
    // Without a spread the colour is a grey: hue and HSI saturation stay 0, and the divisions by d
    // are skipped.
    if (d != 0) {
        float h;
        if (M == r)
            h = (float)std::fmod((double)((g - b) / d), 6.0);
        else if (M == g)
            h = (b - r) / d + 2;
        else
            h = (r - g) / d + 4;
        c.hue = h * 60;
        c.saturationHSI = c.intensity != 0 ? 1 - m / c.intensity : 0;
    }
    c.saturationHSV = M != 0 ? d / M : 0;
    // fmod keeps the sign of its first argument, so reds leaning to blue come out negative: 255,
    // 0, 128 gives -30.1, which becomes 329.9.
    if (c.hue < 0)
        c.hue += 360;
    return c;
}

// The cast cuts the fraction off instead of rounding: 0.502 is shown as 50.
std::string percentOf(float fraction) {
    return std::to_string((int)(fraction * 100.0f));
}

// Integer division cuts down too: 128 gives 50, 254 gives 99, and only 255 reaches 100.
std::string scaled(unsigned char v) {
    return std::to_string(v * 100 / 255);
}

} // namespace

MQTTOutput::MQTTOutput(unsigned int start, unsigned int count) : ThreadedChannelOutput(start, count) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "MQTTOutput::MQTTOutput(%u, %u)\n", start, count);
    doubleBuffered = 1;
}

MQTTOutput::~MQTTOutput() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "MQTTOutput::~MQTTOutput()\n");
}

int MQTTOutput::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "MQTTOutput::Init()\n");
    if (!mqtt) {
        WarningHolder::AddWarning("MQTT Not Configured, cannot start MQTT Output");
        return 0;
    }
    topic = textOf(memberOf(config, "topic"));
    std::string configuredPayload = textOf(memberOf(config, "payload"));
    // An empty or absent payload setting keeps the payload already held.
    if (!configuredPayload.empty())
        payload = configuredPayload;
    // A type other than these three leaves channelType as it was.
    std::string type = textOf(memberOf(config, "channelType"));
    if (type == "RGBW")
        channelType = 4;
    else if (type == "RGB")
        channelType = 3;
    else if (type == "Single")
        channelType = 1;
    return ThreadedChannelOutput::Init(config);
}

int MQTTOutput::Close() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "MQTTOutput::Close()\n");
    return ThreadedChannelOutput::Close();
}

void MQTTOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    // The range follows the channel type, not channelCount: RGB at start channel 10 asks for 10 to
    // 12.
    addRange((int)startChannel, (int)startChannel + channelType - 1);
}

void MQTTOutput::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "MQTTOutput::DumpConfig()\n");
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Topic           : %s\n", topic.c_str());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Payload         : %s\n", payload.c_str());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Type            : %d\n", channelType);
    ThreadedChannelOutput::DumpConfig();
}

// The frame copy holds only the output's channels: those it lacks read as 0.
void MQTTOutput::readValues(const unsigned char* channelData, unsigned char values[4]) const {
    auto channel = [&](int i) { return (unsigned int)i < channelCount ? channelData[i] : (unsigned char)0; };
    // A single channel takes the white place, so a template shows it through %W% or %WS% while the
    // colour placeholders give 0.
    if (channelType == 1) {
        values[0] = values[1] = values[2] = 0;
        values[3] = channel(0);
        return;
    }
    values[0] = channel(0);
    values[1] = channel(1);
    values[2] = channel(2);
    values[3] = channelType == 4 ? channel(3) : 0;
}

void MQTTOutput::RawSendData(unsigned char* channelData) {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "MQTTOutput::RawSendData(%p)\n", channelData);
    // Tested before lastValues is touched, so a change that comes while the client is disconnected
    // still counts as a change once it is connected.
    if (!mqtt || !mqtt->IsConnected() || topic.empty() || payload.empty())
        return;
    unsigned char values[4];
    readValues(channelData, values);
    if (std::equal(values, values + 4, lastValues))
        return;
    std::copy(values, values + 4, lastValues);
    mqtt->PublishRaw(topic, FillTemplate(payload, values), false, 1);
}

std::string MQTTOutput::FillTemplate(const std::string& payloadTemplate, const unsigned char values[4]) {
    std::string text = payloadTemplate;
    static const char* const RAW[] = {"%R%", "%G%", "%B%", "%W%"};
    static const char* const SCALED[] = {"%RS%", "%GS%", "%BS%", "%WS%"};
    for (int i = 0; i < 4; i++)
        replaceAll(text, RAW[i], std::to_string(values[i]));
    for (int i = 0; i < 4; i++)
        replaceAll(text, SCALED[i], scaled(values[i]));
    // One value of exactly 255 is enough for ON; with 254 as the highest the result is OFF.
    bool anyFull = std::find(values, values + 4, 255) != values + 4;
    replaceAll(text, "%SW%", anyFull ? "ON" : "OFF");
    // No percent sign means no placeholder is left, so the conversion can be skipped. A literal
    // percent sign only costs that work, and an unknown placeholder stays in the text.
    if (text.find('%') == std::string::npos)
        return text;
    ColourModel c = colourModel(values[0], values[1], values[2]);
    replaceAll(text, "%H%", std::to_string((int)c.hue));
    // %S% and %SI% both show the HSI saturation; the HSV one needs %SV%.
    replaceAll(text, "%S%", percentOf(c.saturationHSI));
    replaceAll(text, "%SI%", percentOf(c.saturationHSI));
    replaceAll(text, "%SV%", percentOf(c.saturationHSV));
    replaceAll(text, "%I%", percentOf(c.intensity));
    replaceAll(text, "%V%", percentOf(c.value));
    return text;
}
