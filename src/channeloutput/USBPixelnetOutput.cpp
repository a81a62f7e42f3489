/*
 * Sends one Pixelnet universe to a USB serial dongle, as a start marker followed by 4096 values.
 * Init chooses the marker and line settings by dongle type and places the marker so that it ends
 * where the values begin. RawSendData then fills the same data area for both types and writes from
 * packetStart. The packet length stays the same however few channels are configured.
 */
#include "channeloutput/USBPixelnetOutput.h"

#include <cstring>

#include "SafeJson.h"
#include "log.h"

namespace {
constexpr uint8_t OPEN_MARKER[PIXELNET_MARKER_SIZE] = {0xAA, 0x55, 0x55, 0xAA, 0x15, 0x5D};
}

// A value of 0xAA would look like a start marker in the data, so it goes out one step higher,
// while 0xAB and the rest pass unchanged. The two areas must not overlap, as __restrict promises
// the compiler.
void PixelnetFillData(uint8_t* __restrict dataArea, const uint8_t* __restrict values, size_t count) {
    for (size_t i = 0; i < count; i++)
        dataArea[i] = values[i] == 0xAA ? 0xAB : values[i];
}

USBPixelnetOutput::USBPixelnetOutput(unsigned int start, unsigned int count) : ThreadedChannelOutput(start, count) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "USBPixelnetOutput::USBPixelnetOutput(%u, %u)\n", start, count);
    doubleBuffered = 1;
}

USBPixelnetOutput::~USBPixelnetOutput() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "USBPixelnetOutput::~USBPixelnetOutput()\n");
    // Ends the thread while the port and packet it writes from still exist.
    StopOutputThread();
}

int USBPixelnetOutput::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "USBPixelnetOutput::Init(JSON)\n");
    deviceName = textOf(memberOf(config, "device"));
    const std::string type = textOf(memberOf(config, "type"));
    if (type == "Pixelnet-Lynx") {
        dongleType = LYNX;
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "Treating device as Pixelnet-Lynx compatible\n");
    } else if (type == "Pixelnet-Open") {
        dongleType = OPEN;
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "Treating device as Pixelnet-Open compatible\n");
    }
    // Both a device name and a known type are needed; without them the port is never opened.
    if (deviceName.empty() || dongleType == UNKNOWN) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Invalid Config.  Unknown device or type.\n");
        return 0;
    }
    // Keeps channelCount within the packet's data area, which RawSendData fills without a check of
    // its own.
    LimitChannelCount("USBPixelnet", PIXELNET_CHANNELS);
    LogInfo(QLXLogger::INSTANCE.ChannelOut, "Opening /dev/%s for Pixelnet output\n", deviceName.c_str());
    const bool open = dongleType == OPEN;
    if (!port.Open("USBPixelNet", deviceName, open ? 1000000 : 115200, open ? "8N2" : "8N1",
                   SerialOutputPort::OpenWarning::DevicePath))
        return 0;
    deviceName = port.path();
    if (open) {
        memcpy(packet, OPEN_MARKER, PIXELNET_MARKER_SIZE);
        packetStart = 0;
    } else {
        // The single marker byte takes the last of the six marker places, right before the values.
        // The five places ahead of it are never sent.
        packet[PIXELNET_MARKER_SIZE - 1] = 0xAA;
        packetStart = PIXELNET_MARKER_SIZE - 1;
    }
    // Open sends all 4102 bytes from index 0; Lynx sends 4097 from index 5.
    packetSize = sizeof(packet) - packetStart;
    return ThreadedChannelOutput::Init(config);
}

int USBPixelnetOutput::Close() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "USBPixelnetOutput::Close()\n");
    // The thread writes to the port, so it has to stop before the port closes.
    StopOutputThread();
    port.Close();
    return ThreadedChannelOutput::Close();
}

void USBPixelnetOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    // The last channel is included, hence the minus one.
    addRange(startChannel, startChannel + channelCount - 1);
}

void USBPixelnetOutput::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "USBPixelnetOutput::DumpConfig()\n");
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Device Filename   : %s\n", deviceName.c_str());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    fd                : %d\n", port.fd());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Output Packet Size: %d\n", (int)packetSize);
    ThreadedChannelOutput::DumpConfig();
}

void USBPixelnetOutput::RawSendData(unsigned char* channelData) {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "USBPixelnetOutput::RawSendData(%p)\n", channelData);
    // Only the output's own channels are written. With 100 channels, the other 3996 values stay
    // zero but are still sent.
    PixelnetFillData(packet + PIXELNET_MARKER_SIZE, channelData, channelCount);
    port.WritePacket(packet + packetStart, packetSize);
}
