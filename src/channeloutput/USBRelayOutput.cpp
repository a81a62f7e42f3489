/*
 * Drives a serial relay board from channel values, one relay per channel. Init reads the board
 * type, device and relay count from the configuration, opens the port and, for ICStation boards,
 * lets the probe replace the configured count before the state buffer is sized. From then on
 * relayCount decides how many channels are read, how many bytes go out and which range is
 * reported. SendData packs the channels into the state buffer and writes it to the port in the
 * same call.
 */
#include "channeloutput/USBRelayOutput.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "SafeJson.h"
#include "log.h"

namespace {
// The probe byte asks the board for its type; the start byte follows only after a recognised
// answer.
constexpr uint8_t ICSTATION_PROBE = 0x50;
constexpr uint8_t ICSTATION_START = 0x51;
} // namespace

// The buffer must hold (relays + 7) / 8 bytes. Ten relays give 17 / 8 = 2 bytes: relays 8 and 9
// land in bits 0 and 1 of the second byte and its other bits stay 0. A count of 0 or less writes
// nothing and answers 0.
size_t RelayPackStates(uint8_t* states, const uint8_t* values, int relays) {
    const size_t bytes = relays > 0 ? ((size_t)relays + 7) / 8 : 0;
    for (size_t b = 0; b < bytes; b++) {
        uint8_t s = 0;
        // The second condition ends a partly filled last byte, so no value past the last relay is
        // read.
        for (int bit = 0; bit < 8 && (int)(b * 8) + bit < relays; bit++)
            s |= (values[b * 8 + bit] ? 1 : 0) << bit;
        states[b] = s;
    }
    return bytes;
}

// The codes do not rise with the relay count, so they are matched one by one. The probe takes 0 as
// a sign to keep the configured count.
int ICStationRelayCount(uint8_t answer) {
    switch (answer) {
    case 0xAB:
        return 4;
    case 0xAC:
        return 8;
    case 0xAD:
        return 2;
    default:
        return 0;
    }
}

USBRelayOutput::USBRelayOutput(unsigned int start, unsigned int count) : ChannelOutput(start, count) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "USBRelayOutput::USBRelayOutput(%u, %u)\n", start, count);
}

USBRelayOutput::~USBRelayOutput() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "USBRelayOutput::~USBRelayOutput()\n");
}

int USBRelayOutput::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "USBRelayOutput::Init(JSON)\n");
    const std::string subType = textOf(memberOf(config, "subType"));
    // The type text must match exactly, case included; other texts give UNKNOWN, which is refused
    // below.
    boardKind = subType == "Bit" ? BIT : subType == "ICStation" ? ICSTATION : UNKNOWN;
    deviceName = textOf(memberOf(config, "device"));
    relayCount = intOf(memberOf(config, "channelCount"), 0);
    if (deviceName.empty() || boardKind == UNKNOWN) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Invalid Config, missing device or invalid type\n");
        return 0;
    }
    LogInfo(QLXLogger::INSTANCE.ChannelOut, "Opening /dev/%s for USB Relay output\n", deviceName.c_str());
    if (!port.Open("USBRelay", deviceName, 9600, "8N1", SerialOutputPort::OpenWarning::None))
        return 0;
    // From here on the name is the path the port reports, which is what DumpConfig prints.
    deviceName = port.path();
    if (boardKind == ICSTATION)
        ProbeICStation();
    // The relays are read from the channels: never beyond the channel buffer.
    relayCount = (int)std::min<int64_t>(relayCount, ChannelsLeftInBuffer());
    // Sized only after the probe and the limit above, since both can change relayCount. SendData
    // does not resize it: 8 relays get one byte, 9 get two.
    states.assign(relayCount > 0 ? ((size_t)relayCount + 7) / 8 : 0, 0);
    return ChannelOutput::Init(config);
}

// Holds up Init for at least a second and a half: one second before the probe byte and half a
// second before the answer is read. It needs the open port.
void USBRelayOutput::ProbeICStation() {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    port.Write(&ICSTATION_PROBE, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    uint8_t answer = 0;
    // An error and an empty read are handled alike: the configured count stays in force and no
    // start byte is sent.
    if (read(port.fd(), &answer, 1) != 1) {
        LogWarn(QLXLogger::INSTANCE.ChannelOut,
                "Did not receive a response byte from ICstation relay, unable to confirm number of relays.  Using "
                "configuration value from UI\n");
        return;
    }
    int relays = ICStationRelayCount(answer);
    if (!relays) {
        LogWarn(QLXLogger::INSTANCE.ChannelOut,
                "Warning: ICStation USB Relay response of 0x%02x doesn't match known values.  Unable to detect number "
                "of relays.\n",
                answer);
        return;
    }
    LogInfo(QLXLogger::INSTANCE.ChannelOut, "Found a %d-channel ICStation relay module\n", relays);
    // The board's own answer overrides the configured channel count.
    relayCount = relays;
    port.Write(&ICSTATION_START, 1);
}

int USBRelayOutput::Close() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "USBRelayOutput::Close()\n");
    port.Close();
    return ChannelOutput::Close();
}

int USBRelayOutput::SendData(unsigned char* channelData) {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "USBRelayOutput::RawSendData(%p)\n", channelData);
    // Without relays nothing is written and the count itself is the answer.
    if (relayCount < 1)
        return relayCount;
    // The packing runs while the arguments are evaluated, so the buffer is filled before
    // WritePacket starts.
    port.WritePacket(states.data(), RelayPackStates(states.data(), channelData, relayCount));
    return relayCount;
}

void USBRelayOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    // Both ends are inclusive: 8 relays from channel 100 ask for 100 to 107. The range follows
    // relayCount, not channelCount, because the probe may have changed it.
    addRange(startChannel, startChannel + relayCount - 1);
}

void USBRelayOutput::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Device Filename   : %s\n", deviceName.c_str());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    fd                : %d\n", port.fd());
    ChannelOutput::DumpConfig();
}
