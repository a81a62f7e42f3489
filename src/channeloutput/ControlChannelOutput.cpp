/*
 * Watches one channel and triggers command presets when its value changes. Init sorts the
 * configured presets by value, and SendData compares each frame's byte with the last one seen. A
 * value held over many frames therefore triggers its presets once.
 */
#include "channeloutput/ControlChannelOutput.h"

#include "SafeJson.h"
#include "commands/CommandManager.h"
#include "log.h"

ControlChannelOutput::ControlChannelOutput(unsigned int start, unsigned int count) : ChannelOutput(start, count) {}

int ControlChannelOutput::Init(Json::Value config) {
    const Json::Value& values = memberOf(config, "values");
    if (values.isArray()) {
        for (const Json::Value& entry : values) {
            std::string preset = textOf(memberOf(entry, "preset"));
            if (preset.empty())
                continue;
            // Only the low eight bits of the value count: 266 is 10.
            unsigned char value = (unsigned char)((unsigned int)intOf(memberOf(entry, "value"), 0) & 0xFF);
            // Entries with the same value add up, and their presets are triggered in the order
            // listed.
            presetsByValue[value].push_back(preset);
        }
    }
    return ChannelOutput::Init(config);
}

int ControlChannelOutput::SendData(unsigned char* channelData) {
    unsigned char value = channelData[0];
    // lastValue starts at 0, so a first frame of 0 triggers nothing; presets for 0 need a change
    // back to it.
    if (value == lastValue)
        return 0;
    // Stored even when no preset is listed for the value, so the sequence 10, 11, 10 triggers the
    // presets of 10 twice.
    lastValue = value;
    auto found = presetsByValue.find(value);
    if (found == presetsByValue.end())
        return 0;
    for (const std::string& preset : found->second)
        CommandManager::INSTANCE.TriggerPreset(preset);
    return 0;
}

void ControlChannelOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    addRange((int)startChannel, (int)startChannel);
}

void ControlChannelOutput::DumpConfig() {
    ChannelOutput::DumpConfig();
    for (const auto& [value, presets] : presetsByValue) {
        std::string line = "    Value " + std::to_string(value) + ": ";
        for (const std::string& preset : presets)
            line += " \"" + preset + "\"";
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "%s\n", line.c_str());
    }
}
