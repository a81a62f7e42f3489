/*
 * Opens the display's I2C device and moves bytes to and from it. init_i2c_dev2 fills the global
 * I2C_DEV_2, while the transfer functions work on whichever I2CUtils they are given and turn short
 * writes into -1.
 */
#include "I2C.h"

#include <cstdio>

I2C_DeviceT I2C_DEV_2;

namespace {

constexpr const char* DEV_PREFIX = "/dev/";

// End of file is reported but returned as 0, and a short read returns its smaller count, so
// callers must compare the result with what they asked for.
int readInto(I2CUtils& device, uint8_t* bytes, int count) {
    int got = device.readBytes(bytes, count);
    if (got < 0) {
        perror("I2C: Failed to read |");
        return -1;
    }
    if (got == 0)
        perror("I2C: End of FILE |");
    return got;
}

int writeRegisterNumber(I2CUtils& device, uint8_t reg) {
    if (device.writeBytes(&reg, 1) != 1) {
        perror("I2C: Failed to write |");
        return -1;
    }
    return 1;
}

} // namespace

int init_i2c_dev2(const std::string& path, uint8_t address) {
    I2C_DEV_2.path = path;
    I2C_DEV_2.address = address;
    // Strips the five characters of the prefix: "/dev/i2c-1" becomes "i2c-1".
    std::string device = path.rfind(DEV_PREFIX, 0) == 0 ? path.substr(5) : path;
    I2C_DEV_2.device = std::make_unique<I2CUtils>(device, address);
    if (!I2C_DEV_2.device->isOk()) {
        perror("I2C: Failed to open device |");
        // Dropping the failed device makes a later Close_device return -1.
        I2C_DEV_2.device.reset();
        return -1;
    }
    return 0;
}

int Close_device(I2C_DeviceT& device) {
    if (!device.device)
        return -1;
    device.device.reset();
    return 0;
}

int i2c_write(I2CUtils& device, uint8_t byte) {
    return device.writeBytes(&byte, 1) == 1 ? 1 : -1;
}

int i2c_write_register(I2CUtils& device, uint8_t reg, uint8_t value) {
    uint8_t bytes[2] = {reg, value};
    return device.writeBytes(bytes, 2) == 2 ? 2 : -1;
}

int i2c_multiple_writes(I2CUtils& device, int length, const uint8_t* bytes) {
    return device.writeBytes(bytes, length) == length ? length : -1;
}

int i2c_read(I2CUtils& device, uint8_t& byte) {
    return readInto(device, &byte, 1);
}

int i2c_read_register(I2CUtils& device, uint8_t reg, uint8_t& byte) {
    // The register number goes out as its own write, and the read that follows fetches the
    // contents.
    if (writeRegisterNumber(device, reg) < 0)
        return -1;
    return readInto(device, &byte, 1);
}

int i2c_read_registers(I2CUtils& device, int count, uint8_t reg, uint8_t* bytes) {
    if (writeRegisterNumber(device, reg) < 0)
        return -1;
    return readInto(device, bytes, count);
}
