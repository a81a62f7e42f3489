/*
 * Holds the default behaviour that channel outputs inherit and the checks their channel range
 * passes through. EntryChannels validates a configuration entry before its output exists, and
 * yields the start and count to create it with. An output can then narrow its count with
 * LimitChannelCount before Init, which configures pins and logs the result. Both cuts go through
 * CutChannelCount, so a shortened output is reported in the same way.
 */
#include "channeloutput/ChannelOutput.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "SafeJson.h"
#include "Sequence.h"
#include "Warnings.h"
#include "log.h"
#include "pins/PinCapabilities.h"

namespace {

bool isPlainGpioMode(const std::string& mode) {
    return mode == "gpio" || mode == "gpio_pu" || mode == "gpio_pd";
}

void configurePin(const Json::Value& element) {
    std::string name = textOf(memberOf(element, "pin"));
    std::string mode = textOf(memberOf(element, "mode"));
    const PinCapabilities& pin = PinCapabilities::getPinByName(name);
    // Any mode but the three plain GPIO ones is configured as an output, and the entry's direction
    // and value are not read.
    if (!isPlainGpioMode(mode)) {
        pin.configPin(mode, true);
        return;
    }
    std::string direction = textOf(memberOf(element, "direction"));
    // A wrong direction ends the entry: neither configPin nor setValue is called for the pin.
    if (direction != "out" && direction != "in") {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Invalid pin direction of '%s' on GPIO pin %s\n", direction.c_str(),
               name.c_str());
        return;
    }
    pin.configPin(mode, direction == "out");
    if (!element.isMember("value"))
        return;
    // The fallback -1 is neither 0 nor 1, so a value that intOf cannot read is reported instead of
    // driving the pin low.
    int value = intOf(element["value"], -1);
    if (value == 0 || value == 1)
        pin.setValue(value == 1);
    else
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Invalid pin value of '%d' on GPIO pin %s\n", value, name.c_str());
}

} // namespace

ChannelOutput::ChannelOutput(unsigned int start, unsigned int count) : startChannel(start), channelCount(count) {}

ChannelOutput::~ChannelOutput() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ChannelOutput::~ChannelOutput()\n");
}

std::string ChannelOutput::GetOutputType() const {
    // typeid looks at the object itself, so a subclass gets its own class name without overriding
    // this method.
    const char* mangled = typeid(*this).name();
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence free as the deleter. If it fails, the
    // mangled name is returned.
    std::unique_ptr<char, decltype(&free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &free);
    return status == 0 && demangled ? demangled.get() : mangled;
}

int ChannelOutput::RefuseInit(const std::string& errorLine, const std::string& warning) {
    // Passed through %s so that a percent sign in the text is not taken for a format; the line has
    // to bring its own newline.
    LogErr(QLXLogger::INSTANCE.ChannelOut, "%s", errorLine.c_str());
    WarningHolder::AddWarning(warning);
    return 0;
}

void ChannelOutput::LimitChannelCount(const std::string& plugin, unsigned int max) {
    // A configured count of -1 means none, as Init reads it; settled here so the caller sizes its frame from it.
    if (channelCount == 0xFFFFFFFFu)
        channelCount = 0;
    // The smaller limit wins: with a max of 512 but only 100 channels left in the buffer, a count
    // of 300 becomes 100.
    channelCount = CutChannelCount(plugin, startChannel, channelCount, std::min(max, ChannelsLeftInBuffer()));
}

unsigned int ChannelOutput::CutChannelCount(const std::string& plugin, unsigned int start, unsigned int count,
                                            unsigned int max) {
    if (count <= max)
        return count;
    std::string text = plugin + ": " + std::to_string(count) + " channels configured, at most " + std::to_string(max) +
                       " are sent: channels " + std::to_string(start + 1) + "-" + std::to_string(start + max);
    LogErr(QLXLogger::INSTANCE.ChannelOut, "%s\n", text.c_str());
    WarningHolder::AddWarning(text);
    return max;
}

unsigned int ChannelOutput::ChannelsLeftInBuffer(unsigned int start) {
    // The comparison has to come first because the subtraction is unsigned: a start past the end
    // would wrap to a huge count instead of giving 0.
    return start < QLXD_MAX_CHANNELS ? QLXD_MAX_CHANNELS - start : 0;
}

unsigned int ChannelOutput::ChannelsLeftInBuffer() const {
    return ChannelsLeftInBuffer(startChannel);
}

bool ChannelOutput::EntryChannels(const Json::Value& entry, const std::string& type, uint32_t& start, uint32_t& count) {
    int64_t startChannel = intOf(memberOf(entry, "startChannel"), 0);
    int64_t channelCount = intOf(memberOf(entry, "channelCount"), 0);
    // Every output is handed a pointer at its first channel: it must lie inside the channel buffer.
    if (startChannel < 1 || startChannel > QLXD_MAX_CHANNELS) {
        LogWarn(QLXLogger::INSTANCE.ChannelOut, "Skipping %s Channel Output: start channel %lld is not in 1 - %d\n",
                type.c_str(), (long long)startChannel, QLXD_MAX_CHANNELS);
        WarningHolder::AddWarning("Output type " + type + " has no valid start channel. Check its configuration.");
        return false;
    }
    // -1 leaves the count to the output; any other negative count would reach it as a huge unsigned one.
    if (channelCount < -1) {
        LogWarn(QLXLogger::INSTANCE.ChannelOut, "Skipping %s Channel Output: channel count %lld is negative\n",
                type.c_str(), (long long)channelCount);
        WarningHolder::AddWarning("Output type " + type + " has an invalid channel count. Check its configuration.");
        return false;
    }
    start = (uint32_t)(startChannel - 1);
    // The marker must pass before the cut, which would take it for a huge count and shorten it
    // with a warning. LimitChannelCount or the base's Init turns it into 0 later.
    if (channelCount == -1) {
        count = 0xFFFFFFFFu;
        return true;
    }
    // The count is 0 or more here, so the cast keeps its value. A start on the last channel leaves
    // room for one, so a count of 10 becomes 1.
    count = CutChannelCount(type, start, (uint32_t)channelCount, ChannelsLeftInBuffer(start));
    return true;
}

// A subclass that picks its own count for -1 must do so before it calls this, because the marker
// is gone afterwards.
int ChannelOutput::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ChannelOutput::Init(JSON)\n");
    configuredType = textOf(memberOf(config, "type"));
    // A configured count of -1 means none.
    if (channelCount == 0xFFFFFFFFu)
        channelCount = 0;
    const Json::Value& gpios = memberOf(memberOf(config, "base"), "gpios");
    if (gpios.isArray())
        ConfigurePins(gpios);
    DumpConfig();
    return 1;
}

void ChannelOutput::ConfigurePins(const Json::Value& gpios) {
    for (const auto& element : gpios) {
        // Elements without a mode are passed over without a message.
        if (element.isObject() && element.isMember("mode"))
            configurePin(element);
    }
}

int ChannelOutput::Close() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ChannelOutput::Close()\n");
    return 1;
}

void ChannelOutput::PrepData(unsigned char*) {}
void ChannelOutput::StartingOutput() {}
void ChannelOutput::StoppingOutput() {}
void ChannelOutput::OverlayTestData(unsigned char*, int, float, int) {}
// Outputs that answer false are left out of GetOutputTypes and get no OverlayTestData call from
// OverlayOutputTestData.
bool ChannelOutput::SupportsTesting() const {
    return false;
}

void ChannelOutput::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ChannelOutput::DumpConfig()\n");
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Output Type      : %s\n", configuredType.c_str());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Start Channel    : %u\n", startChannel + 1);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Channel Count    : %u\n", channelCount);
}

std::string ChannelOutput::ConvertToCSV(const Json::Value& config) {
    return CSVLine(config);
}

std::string ChannelOutput::CSVLine(const Json::Value& config) {
    if (!config.isObject() || !config.isMember("type"))
        return "";
    std::string line = textOf(config["enabled"], "0") + "," + textOf(config["type"]) + "," +
                       textOf(config["startChannel"], "1") + "," + textOf(config["channelCount"], "1");
    // A comma precedes the first member and semicolons the later ones; the four leading fields
    // appear again among them. Type X, enabled 1, start 1 and count 512 give
    // 1,X,1,512,channelCount=512;enabled=1;startChannel=1;type=X.
    const char* separator = ",";
    for (const auto& name : config.getMemberNames()) {
        line += separator + name + "=" + textOf(config[name]);
        separator = ";";
    }
    return line;
}
