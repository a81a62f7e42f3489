/*
 * Chooses the device object that frame buffers use to reach the kernel, and builds connector
 * names. A device set with SetDevice wins; without one, get asks the library module for its own.
 * The pointer is atomic, so one thread can swap it while another reads it.
 */
#include "FrameBufferDevice.h"

#include <atomic>

#include "QLXModule.h"

namespace {

const char* const CONNECTOR_NAMES[] = {
    "unknown",     "VGA",    "DVII",   "DVID", "DVIA", "Composite", "SVIDEO", "LVDS", "Component", "9PinDIN",
    "DisplayPort", "HDMI-A", "HDMI-B", "TV",   "eDP",  "VIRTUAL",   "DSI",    "DPI",  "WRITEBACK", "SPI"};

QLXModule systemDevices("libqlx-framebuffer.so", "qlxFrameBufferModule");
// Null while the system's devices are used.
std::atomic<FrameBufferDevice*> currentDevice{nullptr};

} // namespace

std::string DRMConnectorName(uint32_t type, uint32_t typeId) {
    // Types past the table fall back to entry 0: type 11 with typeId 1 gives "HDMI-A-1", type 40
    // gives "unknown-1".
    uint32_t count = sizeof(CONNECTOR_NAMES) / sizeof(CONNECTOR_NAMES[0]);
    return std::string(CONNECTOR_NAMES[type < count ? type : 0]) + "-" + std::to_string(typeId);
}

FrameBufferDevice* FrameBufferDevice::get() {
    if (FrameBufferDevice* device = currentDevice.load())
        return device;
    return static_cast<FrameBufferDevice*>(systemDevices.Get());
}

void FrameBufferDevice::SetDevice(FrameBufferDevice* device) {
    currentDevice.store(device);
}
