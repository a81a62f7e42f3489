#pragma once

#include <cstdint>
#include <string>

#include "I2CUtils.h"

// An I2C bus on which every device opens and every write succeeds; reads answer a value made from the register.
class AnyI2CDevice : public I2CBackend {
public:
    int open(const std::string&, int) override { return 3; }
    void close(int) override {}
    int writeByte(int, uint8_t) override { return 0; }
    int readByteData(int, uint8_t reg) override { return reg; }
    int writeByteData(int, uint8_t, uint8_t) override { return 0; }
    int writeI2CBlockData(int, uint8_t, const uint8_t*, int) override { return 0; }
    int readWordData(int, uint8_t reg) override { return reg * 7; }
};
