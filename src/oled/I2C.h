#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "I2CUtils.h"

// The display's I2C device: plain byte transfers over i2c-dev (through I2CUtils, so tests can record them).
struct I2C_DeviceT {
    std::string path;
    std::unique_ptr<I2CUtils> device;
    uint8_t address = 0;
};

extern I2C_DeviceT I2C_DEV_2;

// Opens the device file ("/dev/i2c-<n>") and selects the slave; 0 or -1.
int init_i2c_dev2(const std::string& path, uint8_t address);
// Closes the display's device; 0 or -1 when none was open.
int Close_device(I2C_DeviceT& device);

// Writes: the count written (1, 2, length) or -1.
int i2c_write(I2CUtils& device, uint8_t byte);
int i2c_write_register(I2CUtils& device, uint8_t reg, uint8_t value);
int i2c_multiple_writes(I2CUtils& device, int length, const uint8_t* bytes);
// Reads: the count read, or -1.
int i2c_read(I2CUtils& device, uint8_t& byte);
int i2c_read_register(I2CUtils& device, uint8_t reg, uint8_t& byte);
int i2c_read_registers(I2CUtils& device, int count, uint8_t reg, uint8_t* bytes);
