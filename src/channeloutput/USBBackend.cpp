/*
 * Carries out the USB operations of USBBackend through libusb. Start must succeed before
 * ListDevices, and the indexes that the other calls take refer to the list it fetched. Open sets
 * the one handle that ControlTransfer uses until Close.
 */
#include "channeloutput/USBBackend.h"

#include <libusb.h>

namespace {

class LibUSBBackend : public USBBackend {
public:
    // The order matters: the handle is closed and the devices released while their context still
    // exists, and the context goes last.
    ~LibUSBBackend() override {
        Close();
        if (list)
            libusb_free_device_list(list, 1);
        if (context)
            libusb_exit(context);
    }

    bool Start() override { return libusb_init(&context) == 0; }

    int ListDevices() override {
        ssize_t n = libusb_get_device_list(context, &list);
        // libusb reports an error as a negative number, which becomes an empty list here.
        return n > 0 ? (int)n : 0;
    }

    // The index is not checked; it must be below the count ListDevices answered.
    bool GetDescriptor(int index, uint16_t& vendor, uint16_t& product) override {
        libusb_device_descriptor d;
        if (libusb_get_device_descriptor(list[index], &d) != 0)
            return false;
        vendor = d.idVendor;
        product = d.idProduct;
        return true;
    }

    int BusNumber(int index) override { return libusb_get_bus_number(list[index]); }
    int DeviceAddress(int index) override { return libusb_get_device_address(list[index]); }

    bool Open(int index) override { return libusb_open(list[index], &handle) == 0; }

    int ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                        uint16_t length, unsigned int timeoutMs) override {
        return libusb_control_transfer(handle, requestType, request, value, index, data, length, timeoutMs);
    }

    void Close() override {
        if (handle)
            libusb_close(handle);
        // Cleared so that a second Close, such as the destructor's, does nothing.
        handle = nullptr;
    }

private:
    libusb_context* context = nullptr;
    libusb_device** list = nullptr;
    libusb_device_handle* handle = nullptr;
};

} // namespace

std::unique_ptr<USBBackend> MakeLibUSBBackend() {
    return std::make_unique<LibUSBBackend>();
}
