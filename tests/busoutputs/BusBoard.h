#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

#include "I2CUtils.h"
#include "PinWorld.h"
#include "SPIUtils.h"

// A Raspberry Pi for the whole test program: header pins through the recorded BCM283x registers, no SPI expander.
PinWorld& piWorld();

// An SPI port that records every transfer with the level of GPIO 8 (the MAX7219's chip select) during it.
class SPIRecorder : public SPIBackend {
public:
    SPIRecorder();
    ~SPIRecorder() override;

    struct Transfer {
        std::vector<uint8_t> bytes;
        bool chipSelectHigh;
    };
    int open(int channel, int speedHz) override;
    int transfer(int fd, const uint8_t* tx, uint8_t* rx, int length) override;
    void close(int fd) override;

    std::vector<std::pair<int, int>> opens; // (channel, speed)
    std::vector<Transfer> transfers;
    bool failOpen = false;
};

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
