#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The few USB operations the uDMX output needs, over a device list taken once. The real one is libusb-1.0; tests
// put a recorder in its place.
class USBBackend {
public:
    virtual ~USBBackend() = default;

    // Starts the library; false when it cannot.
    virtual bool Start() = 0;
    // Takes the list of attached devices; answers how many there are.
    virtual int ListDevices() = 0;
    // The vendor and product IDs of device `index` of the list; false when its descriptor cannot be read.
    virtual bool GetDescriptor(int index, uint16_t& vendor, uint16_t& product) = 0;
    virtual int BusNumber(int index) = 0;
    virtual int DeviceAddress(int index) = 0;
    // Opens device `index` (one open handle at a time); false on failure.
    virtual bool Open(int index) = 0;
    // A control transfer on the open handle; the library's result.
    virtual int ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                                uint16_t length, unsigned int timeoutMs) = 0;
    // Closes the open handle, if any.
    virtual void Close() = 0;
};

// libusb-1.0: its context and device list are released with the object.
std::unique_ptr<USBBackend> MakeLibUSBBackend();
