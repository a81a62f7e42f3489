/*
 * Writes the output's channels to the log on each SendData call instead of driving hardware. The
 * other methods log their call and, where there is a base version, pass on to it.
 */
#include "channeloutput/DebugOutput.h"

#include "log.h"

DebugOutput::DebugOutput(unsigned int start, unsigned int count) : ChannelOutput(start, count) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "DebugOutput::DebugOutput(%u, %u)\n", start, count);
}

DebugOutput::~DebugOutput() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "DebugOutput::~DebugOutput()\n");
}

int DebugOutput::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "DebugOutput::Init()\n");
    return ChannelOutput::Init(config);
}

int DebugOutput::Close() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "DebugOutput::Close()\n");
    return ChannelOutput::Close();
}

int DebugOutput::SendData(unsigned char* channelData) {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "DebugOutput::RawSendData(%p)\n", channelData);
    // Reads channelCount bytes from the pointer as given, without adding startChannel, so the
    // caller must pass the address of the output's first channel.
    HexDump("DebugOutput::RawSendData", channelData, (int)channelCount, QLXLogger::INSTANCE.ChannelOut, 16);
    return (int)channelCount;
}

void DebugOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    // Both ends are included: start 100 with 16 channels gives 100 to 115.
    addRange((int)startChannel, (int)(startChannel + channelCount) - 1);
}

void DebugOutput::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "DebugOutput::DumpConfig()\n");
    ChannelOutput::DumpConfig();
}
