/*
 * Sends one DMX universe to a USB serial dongle from the output thread. Init picks the dongle
 * type, opens the port and fixes where channel data starts in the frame buffer and how many bytes
 * are written. After that RawSendData only replaces the channel values and passes on to
 * WaitTimedOut, which writes the whole buffer. WaitTimedOut can also run by itself and then
 * repeats the previous values.
 */
#include "channeloutput/USBDMXOutput.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "SafeJson.h"
#include "Warnings.h"
#include "channeloutput/serialutil.h"
#include "log.h"

namespace {

constexpr int DMX_BREAK_US = 200;
constexpr int DMX_MARK_AFTER_BREAK_US = 20;

const char* dongleName(int type) {
    // Indexed by DongleType, so the order must match the enum.
    static const char* const names[] = {"UNKNOWN", "Pro", "Open"};
    return names[type];
}

} // namespace

size_t DMXProWrap(uint8_t* message, size_t channelCount) {
    // The start code counts as data: 512 channels give a length of 513, or 0x0201, sent low byte
    // first as 0x01 0x02.
    const size_t length = channelCount + 1;
    message[0] = 0x7E;
    message[1] = 0x06;
    message[2] = length & 0xFF;
    message[3] = (length >> 8) & 0xFF;
    message[4] = 0x00;
    message[DMX_PRO_DATA_OFFSET + channelCount] = 0xE7;
    // Five bytes before the channels and one end byte after them: 518 bytes for 512 channels.
    return channelCount + DMX_PRO_DATA_OFFSET + 1;
}

USBDMXOutput::USBDMXOutput(unsigned int start, unsigned int count) : ThreadedChannelOutput(start, count) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "USBDMXOutput::USBDMXOutput(%u, %u)\n", start, count);
    idleWaitMs = 250;
    doubleBuffered = 1;
}

USBDMXOutput::~USBDMXOutput() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "USBDMXOutput::~USBDMXOutput()\n");
    // The thread uses this object's port and frame, so it must end before they are destroyed.
    StopOutputThread();
}

int USBDMXOutput::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "USBDMXOutput::Init()\n");
    // A missing device leaves the name at "UNKNOWN", which is refused below along with an
    // unrecognised type.
    if (const Json::Value& device = memberOf(config, "device"); !device.isNull())
        deviceName = textOf(device);
    const std::string type = textOf(memberOf(config, "type"));
    if (type == "DMX-Open") {
        dongleType = OPEN;
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "Treating device as DMX-Open compatible\n");
    } else if (type == "DMX-Pro") {
        dongleType = PRO;
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "Treating device as DMX-Pro compatible\n");
    }
    if (deviceName == "UNKNOWN" || dongleType == UNKNOWN) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Invalid Config.  Unknown device or type.\n");
        WarningHolder::AddWarning("USBDMX: Invalid Config.  Unknown device or type.");
        return 0;
    }
    // Comes before the lengths are derived from channelCount; frame has room for 512 values and no
    // more universes.
    LimitChannelCount("USBDMX", DMX_MAX_CHANNELS);
    const bool open = dongleType == OPEN;
    if (!port.Open("USBDMX", deviceName, open ? 250000 : 115200, open ? "8N2" : "8N1",
                   SerialOutputPort::OpenWarning::DevicePath))
        return 0;
    deviceName = port.path();
    if (open) {
        if (ResetRTS(port.fd()) != 0) {
            // Saved at once, since logging could change errno.
            int err = errno;
            LogErr(QLXLogger::INSTANCE.ChannelOut, "Error %d resetting RTS on %s: %s\n", err, deviceName.c_str(),
                   strerror(err));
            port.Close();
            return 0;
        }
        // Byte 0 is the DMX start code. Nothing writes to it in this mode, so it keeps the zero
        // frame was initialised with.
        dataOffset = 1;
        sendLength = channelCount + 1;
    } else {
        dataOffset = DMX_PRO_DATA_OFFSET;
        // The Pro header and end byte are written once; later frames change only the bytes between
        // them.
        sendLength = DMXProWrap(frame, channelCount);
    }
    // Left until last so that the port, offsets and lengths are ready before the base class takes
    // over.
    return ThreadedChannelOutput::Init(config);
}

int USBDMXOutput::Close() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "USBDMXOutput::Close()\n");
    // The thread writes to the port: it stops first.
    StopOutputThread();
    port.Close();
    return ThreadedChannelOutput::Close();
}

void USBDMXOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    // Both ends are inclusive: start 512 with 512 channels asks for 512 to 1023.
    addRange(startChannel, startChannel + channelCount - 1);
}

void USBDMXOutput::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "USBDMXOutput::DumpConfig()\n");
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Dongle Type: %s\n", dongleName(dongleType));
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Device Name: %s\n", deviceName.c_str());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    fd         : %d\n", port.fd());
    ThreadedChannelOutput::DumpConfig();
}

void USBDMXOutput::RawSendData(unsigned char* channelData) {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "USBDMXOutput::RawSendData(%p)\n", channelData);
    memcpy(frame + dataOffset, channelData, channelCount);
    WaitTimedOut();
}

void USBDMXOutput::WaitTimedOut() {
    if (dongleType == OPEN) {
        // An Open dongle does no framing, so each packet needs its own break and mark on the line
        // before the start code. A Pro dongle gets only the message.
        SendBreak(port.fd());
        usleep(DMX_MARK_AFTER_BREAK_US);
    }
    port.WritePacket(frame, sendLength);
}

int USBDMXOutput::ResetRTS(int fd) {
    return SerialResetRTS(fd);
}

void USBDMXOutput::SendBreak(int fd) {
    SerialSendBreak(fd, DMX_BREAK_US);
}
