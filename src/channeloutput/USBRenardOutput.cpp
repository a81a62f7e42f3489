/*
 * Sends the output's channels as one Renard packet per frame over a serial port. Init takes
 * device, speed and serial parameters from the configuration, opens the port and looks up how many
 * channels the speed allows; that limit fixes the size of the packet buffer. SendData compares the
 * channel count with the same limit before it fills the buffer, so the two must stay in step. The
 * free functions hold the packet layout and work without an open port.
 */
#include "channeloutput/USBRenardOutput.h"

#include <algorithm>

#include "SafeJson.h"
#include "log.h"

namespace {

constexpr size_t RENARD_BLOCK = 100;

// Speeds are matched exactly; a speed between two entries has no limit of its own and counts as
// unknown.
struct SpeedLimit {
    int speed;
    int maxChannels;
};
constexpr SpeedLimit SPEED_LIMITS[] = {{19200, 94},    {38400, 190},   {57600, 286},  {115200, 574},
                                       {230400, 1146}, {460800, 2292}, {921600, 4584}};

// Written without branches so that the compiler vectorises it.
void replaceControlBytes(uint8_t* __restrict out, const uint8_t* __restrict in, size_t n) {
    // Each value gives exactly one byte, so the packet length depends on the count alone. 7D and
    // 7E become 7C, 7F becomes 80 and 7C stays as it is. Without this a value could be taken for a
    // sync or pad byte. The two buffers must not overlap, as __restrict promises.
    for (size_t i = 0; i < n; i++) {
        uint8_t v = in[i];
        uint8_t pad = (v == 0x7D || v == 0x7E) ? 0x7C : v;
        out[i] = v == 0x7F ? 0x80 : pad;
    }
}

} // namespace

int RenardMaxChannels(int speed) {
    for (const auto& l : SPEED_LIMITS) {
        if (l.speed == speed)
            return l.maxChannels;
    }
    return 0;
}

size_t RenardPacketSize(size_t count) {
    // The division rounds up, so a started block gets its own pad byte: 100 channels need 2 + 100
    // + 1 = 103 bytes, 101 need 2 + 101 + 2 = 105.
    return 2 + count + (count + RENARD_BLOCK - 1) / RENARD_BLOCK;
}

// The caller provides RenardPacketSize(count) bytes. For 250 values the loop writes blocks of 100,
// 100 and 50, each after its pad byte, 255 bytes in all. With a count of 0 only the two leading
// bytes are written.
size_t RenardFillPacket(uint8_t* packet, const uint8_t* values, size_t count) {
    uint8_t* p = packet;
    *p++ = 0x7E;
    *p++ = 0x80;
    for (size_t at = 0; at < count; at += RENARD_BLOCK) {
        *p++ = 0x7D;
        const size_t n = std::min(RENARD_BLOCK, count - at);
        replaceControlBytes(p, values + at, n);
        p += n;
    }
    return (size_t)(p - packet);
}

USBRenardOutput::USBRenardOutput(unsigned int start, unsigned int count) : ChannelOutput(start, count) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "USBRenardOutput::USBRenardOutput(%u, %u)\n", start, count);
}

USBRenardOutput::~USBRenardOutput() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "USBRenardOutput::~USBRenardOutput()\n");
}

int USBRenardOutput::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "USBRenard_Open()\n");
    // A key that is missing leaves the member's default in place; for the device that is
    // "UNKNOWN", which is refused below.
    if (const Json::Value& device = memberOf(config, "device"); !device.isNull()) {
        deviceName = textOf(device);
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "Using %s for Renard output\n", deviceName.c_str());
    }
    if (const Json::Value& value = memberOf(config, "renardspeed"); !value.isNull()) {
        speed = intOf(value, 0);
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "Sending Renard at %d speed\n", speed);
    }
    if (const Json::Value& value = memberOf(config, "renardparm"); !value.isNull()) {
        std::string parm = textOf(value);
        // Only the length is checked here; a text of another length is logged and the earlier
        // setting, "8N1" by default, remains.
        if (parm.size() == 3)
            serialParameters = parm;
        else
            LogWarn(QLXLogger::INSTANCE.ChannelOut, "Invalid length on serial parameters: %s\n", parm.c_str());
    }
    if (deviceName == "UNKNOWN") {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Invalid Config: %s\n", deviceName.c_str());
        return 0;
    }
    LogInfo(QLXLogger::INSTANCE.ChannelOut, "Opening /dev/%s for Renard output\n", deviceName.c_str());
    if (!port.Open("USBRenard", deviceName, speed, serialParameters, SerialOutputPort::OpenWarning::DeviceName))
        return 0;
    // A speed without an entry gives a limit of 0: the port is open, but SendData then refuses
    // every frame that has channels.
    maxChannels = RenardMaxChannels(speed);
    // Sized for the most channels the speed allows, not for channelCount: at 115200 that is 2 +
    // 574 + 6 = 582 bytes.
    packet = std::make_unique<uint8_t[]>(RenardPacketSize(maxChannels));
    return ChannelOutput::Init(config);
}

int USBRenardOutput::Close() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "USBRenardOutput::Close()\n");
    port.Close();
    return ChannelOutput::Close();
}

int USBRenardOutput::SendData(unsigned char* channelData) {
    LogDebug(QLXLogger::INSTANCE.ChannelData, "USBRenard_SendData()\n");
    // This check keeps the packet inside its buffer. A frame with too many channels is refused as
    // a whole, not cut short, and answers 0.
    if (channelCount > (unsigned)maxChannels) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "USBRenard_SendData() tried to send %d bytes when max is %d\n",
               channelCount, maxChannels);
        return 0;
    }
    port.WritePacket(packet.get(), RenardFillPacket(packet.get(), channelData, channelCount));
    return channelCount;
}

void USBRenardOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    // The last channel is inclusive, hence the minus one: 16 channels from 0 ask for 0 to 15.
    addRange(startChannel, startChannel + channelCount - 1);
}

void USBRenardOutput::DumpConfig() {
    ChannelOutput::DumpConfig();
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    filename   : %s\n", port.path().c_str());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    fd         : %d\n", port.fd());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    maxChannels: %i\n", maxChannels);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    speed      : %d\n", speed);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    serial Parm: %s\n", serialParameters.c_str());
}
