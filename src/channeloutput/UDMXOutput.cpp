/*
 * Sends up to 512 channels to a USB dongle as vendor control transfers. The constructor starts the
 * USB backend and remembers the index of a matching device; Init opens that device and only then
 * starts the base class. RawSendData copies the channels into the frame buffer and sends it
 * through WaitTimedOut, which can also run by itself to repeat the buffer. Close stops the output
 * thread before it closes the handle.
 */
#include "channeloutput/UDMXOutput.h"

#include <cstring>

#include "Warnings.h"
#include "log.h"

namespace {

constexpr uint8_t UDMX_REQUEST_TYPE = 0x41; // vendor request, host to device, recipient interface
constexpr uint8_t UDMX_SET_CHANNEL_RANGE = 2;
constexpr unsigned int UDMX_TIMEOUT_MS = 500;

} // namespace

UDMXOutput::UDMXOutput(unsigned int start, unsigned int count, std::unique_ptr<USBBackend> backend)
    : ThreadedChannelOutput(start, count), usb(std::move(backend)) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "UDMXOutput::UDMXOutput(%u, %u)\n", start, count);
    idleWaitMs = 250;
    doubleBuffered = 1;
    if (!usb->Start()) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Error Starting LibUSB\n");
        WarningHolder::AddWarning("USBDMX: Error Starting LibUSB");
        return;
    }
    const int n = usb->ListDevices();
    for (int i = 0; i < n; i++) {
        uint16_t vendor = 0, product = 0;
        if (usb->GetDescriptor(i, vendor, product) && isValidDevice(vendor, product))
            device = i;
    }
}

UDMXOutput::~UDMXOutput() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "UDMXOutput::~UDMXOutput()\n");
    // The output thread calls virtual methods of this class and uses its backend, so it has to end
    // before the members go.
    StopOutputThread();
}

bool UDMXOutput::isValidDevice(uint16_t vendor, uint16_t product) {
    return (vendor == 0x16C0 || vendor == 0x03EB) && (product == 0x05DC || product == 0x8888);
}

int UDMXOutput::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "UDMXOutput::Init()\n");
    // The limit comes first because frameLength and the copy in RawSendData rely on it: 512
    // channels plus the start code just fill the 513 bytes of frame.
    LimitChannelCount("USBDMX", UDMX_MAX_CHANNELS);
    frameLength = channelCount + 1;
    if (device >= 0 && !handleOpen) {
        handleOpen = usb->Open(device);
        if (!handleOpen) {
            LogErr(QLXLogger::INSTANCE.ChannelOut, "Error Opening USB Device (bus %d, device %d)\n",
                   usb->BusNumber(device), usb->DeviceAddress(device));
            WarningHolder::AddWarning("USBDMX: Error Opening USB Device");
            return 0;
        }
    }
    if (handleOpen)
        return ThreadedChannelOutput::Init(config);
    LogErr(QLXLogger::INSTANCE.ChannelOut, "USBDMX: Error Opening uDMX Device\n");
    WarningHolder::AddWarning("USBDMX: Error Opening uDMX Device");
    return 0;
}

int UDMXOutput::Close() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "UDMXOutput::Close()\n");
    // The thread may be inside a control transfer, which needs the handle that is closed next.
    StopOutputThread();
    if (handleOpen)
        usb->Close();
    handleOpen = false;
    return ThreadedChannelOutput::Close();
}

void UDMXOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    addRange(startChannel, startChannel + channelCount - 1);
}

void UDMXOutput::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "UDMXOutput::DumpConfig()\n");
    ThreadedChannelOutput::DumpConfig();
}

void UDMXOutput::RawSendData(unsigned char* channelData) {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "UDMXOutput::RawSendData(%p)\n", channelData);
    // An offset of 1 leaves the start code at 0.
    memcpy(frame + dataOffset, channelData, channelCount);
    WaitTimedOut();
}

void UDMXOutput::WaitTimedOut() {
    if (device >= 0 && handleOpen)
        usb->ControlTransfer(UDMX_REQUEST_TYPE, UDMX_SET_CHANNEL_RANGE, (uint16_t)frameLength, 0, frame,
                             (uint16_t)frameLength, UDMX_TIMEOUT_MS);
}
