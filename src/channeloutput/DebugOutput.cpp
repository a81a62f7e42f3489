#include "channeloutput/DebugOutput.h"

#include "log.h"

namespace {

QLXLoggerInstance& outLog() {
    return QLXLogger::INSTANCE.ChannelOut;
}

} // namespace

DebugOutput::DebugOutput(unsigned int start, unsigned int count) : ChannelOutput(start, count) {
    LogDebug(outLog(), "DebugOutput::DebugOutput(%u, %u)\n", start, count);
}

DebugOutput::~DebugOutput() {
    LogDebug(outLog(), "DebugOutput::~DebugOutput()\n");
}

int DebugOutput::Init(Json::Value config) {
    LogDebug(outLog(), "DebugOutput::Init()\n");
    return ChannelOutput::Init(config);
}

int DebugOutput::Close() {
    LogDebug(outLog(), "DebugOutput::Close()\n");
    return ChannelOutput::Close();
}

int DebugOutput::SendData(unsigned char* channelData) {
    LogExcess(outLog(), "DebugOutput::RawSendData(%p)\n", channelData);
    HexDump("DebugOutput::RawSendData", channelData, (int)channelCount, outLog(), 16);
    return (int)channelCount;
}

void DebugOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    addRange((int)startChannel, (int)(startChannel + channelCount) - 1);
}

void DebugOutput::DumpConfig() {
    LogDebug(outLog(), "DebugOutput::DumpConfig()\n");
    ChannelOutput::DumpConfig();
}
