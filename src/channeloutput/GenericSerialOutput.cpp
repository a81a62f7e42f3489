/*
 * Writes each frame to a serial port as header, channel values and footer. Init builds the packet
 * once from the configured texts and the limited channel count, then opens the port. For each
 * frame RawSendData only replaces the values in the middle of that packet and writes it whole. The
 * output thread uses both packet and port, so it is stopped before the port is closed.
 */
#include "channeloutput/GenericSerialOutput.h"

#include <algorithm>
#include <cstring>

#include "SafeJson.h"
#include "Sequence.h"
#include "log.h"

// Header and footer are placed here once, since Fill touches only the bytes between them. A 2-byte
// header, 100 channels and a 1-byte footer make 103 bytes: values at 2 to 101, footer at 102.
void GenericSerialPacket::Build(const std::string& h, const std::string& footer, size_t channelCount) {
    header = h.size();
    channels = channelCount;
    bytes.assign(header + channels + footer.size(), 0);
    std::copy(h.begin(), h.end(), bytes.begin());
    std::copy(footer.begin(), footer.end(), bytes.begin() + header + channels);
}

// Reads exactly as many values as Build was given channels, so the caller must supply at least
// that many. The returned pointer refers to the packet's own storage, which the next Fill
// overwrites.
const uint8_t* GenericSerialPacket::Fill(const uint8_t* values) {
    if (channels)
        memcpy(bytes.data() + header, values, channels);
    return bytes.data();
}

GenericSerialOutput::GenericSerialOutput(unsigned int start, unsigned int count) : ThreadedChannelOutput(start, count) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "GenericSerialOutput::GenericSerialOutput(%u, %u)\n", start, count);
    doubleBuffered = 1;
}

GenericSerialOutput::~GenericSerialOutput() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "GenericSerialOutput::~GenericSerialOutput()\n");
    // The thread uses members of this class, so it must end before they are destroyed.
    StopOutputThread();
}

int GenericSerialOutput::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "GenericSerialOutput::Init(JSON)\n");
    if (const Json::Value& device = memberOf(config, "device"); !device.isNull()) {
        deviceName = textOf(device);
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "Using %s for Generic Serial output\n", deviceName.c_str());
    }
    // A missing speed keeps the default of 9600.
    speed = intOf(memberOf(config, "speed"), speed);
    footer = textOf(memberOf(config, "footer"));
    header = textOf(memberOf(config, "header"));
    // The packet is sized by the channel count: never beyond the channel buffer.
    LimitChannelCount("GenericSerial", QLXD_MAX_CHANNELS);
    // Has to follow the limit above, because the packet keeps the count it is given here.
    packet.Build(header, footer, channelCount);
    if (!port.Open("GenericSerial", deviceName, speed, "8N1", SerialOutputPort::OpenWarning::None))
        return 0;
    // From here on the name is the path the port reports, which DumpConfig then shows.
    deviceName = port.path();
    return ThreadedChannelOutput::Init(config);
}

int GenericSerialOutput::Close() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "GenericSerialOutput::Close()\n");
    // Stopping the thread first ensures that no RawSendData is still writing when the port closes.
    StopOutputThread();
    port.Close();
    return ThreadedChannelOutput::Close();
}

void GenericSerialOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    // The range covers the channel values only; header and footer take no channels.
    addRange(startChannel, startChannel + channelCount - 1);
}

void GenericSerialOutput::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "GenericSerialOutput::DumpConfig()\n");
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Device Name: %s\n", deviceName.c_str());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    fd         : %d\n", port.fd());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Port Speed : %d\n", speed);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Header Size: %d\n", (int)header.size());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Header     : '%s'\n", header.c_str());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Footer Size: %d\n", (int)footer.size());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Footer     : '%s'\n", footer.c_str());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Packet Size: %d\n", (int)packet.size());
    ThreadedChannelOutput::DumpConfig();
}

void GenericSerialOutput::RawSendData(unsigned char* channelData) {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "GenericSerialOutput::RawSendData(%p)\n", channelData);
    const uint8_t* bytes = packet.Fill(channelData);
    // The dump stops 16 bytes after the header, or at the end of a shorter packet.
    if (WillLog(LOG_EXCESS, QLXLogger::INSTANCE.ChannelData))
        HexDump("Generic Serial", bytes, (int)std::min(packet.headerSize() + 16, packet.size()),
                QLXLogger::INSTANCE.ChannelData);
    port.WritePacket(bytes, packet.size());
}
