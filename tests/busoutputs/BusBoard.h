#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

#include "I2CUtils.h"
#include "PinWorld.h"
#include "SPIRecorder.h"

// A Raspberry Pi for the whole test program: header pins through the recorded BCM283x registers, no SPI expander.
PinWorld& piWorld();

// An I2C bus that records every operation as text ("open /dev/i2c-1 0x21", "wbd 12 81", "wb 80", "rbd 00",
// "blk 06 00 00 cc 07"); writes fail while failWrites is set and MODE1 reads answer mode1.
class I2CRecorder : public I2CBackend {
public:
    I2CRecorder();
    ~I2CRecorder() override;

    int open(const std::string& busDevice, int address) override;
    void close(int fd) override;
    int writeByte(int fd, uint8_t value) override;
    int readByteData(int fd, uint8_t reg) override;
    int writeByteData(int fd, uint8_t reg, uint8_t value) override;
    int writeI2CBlockData(int fd, uint8_t reg, const uint8_t* data, int length) override;

    std::vector<std::string> ops;
    bool failOpen = false;
    bool failWrites = false;
    uint8_t mode1 = 0x01;

private:
    int write(const std::string& op);
};

Json::Value ParseJson(const std::string& text);
