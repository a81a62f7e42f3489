#pragma once

#include <cstdint>
#include <string>

// Where the operations of an I2C device go: i2c-dev on a board; tests put a recorder in its place.
class I2CBackend {
public:
    virtual ~I2CBackend() = default;

    // A descriptor for the device at the 7-bit address on the bus device (a path), or -1.
    virtual int open(const std::string& busDevice, int address) = 0;
    virtual void close(int fd) = 0;
    // Writes answer 0, reads the byte read; both answer -1 on failure.
    virtual int writeByte(int fd, uint8_t value) = 0;
    virtual int readByteData(int fd, uint8_t reg) = 0;
    virtual int writeByteData(int fd, uint8_t reg, uint8_t value) = 0;
    virtual int writeI2CBlockData(int fd, uint8_t reg, const uint8_t* data, int length) = 0;
    // The word with the first byte received in its low 8 bits, or -1.
    virtual int readWordData(int, uint8_t) { return -1; }
    // Plain transfers of the bytes as given, for devices that speak no SMBus; the count moved or -1.
    virtual int write(int, const uint8_t*, int) { return -1; }
    virtual int read(int, uint8_t*, int) { return -1; }
};

// One device on an I2C bus, open for the life of the object.
class I2CUtils {
public:
    // "/dev/i2c-<bus>".
    I2CUtils(int bus, int address);
    // "/dev/" + device, e.g. "i2c-1"; a name that would lead out of /dev is refused.
    I2CUtils(const std::string& device, int address);
    ~I2CUtils();
    I2CUtils(const I2CUtils&) = delete;
    I2CUtils& operator=(const I2CUtils&) = delete;

    // -1 when the device did not open.
    int getFD() const { return fd; }
    bool isOk() const { return fd != -1; }

    int writeByte(uint8_t value);
    int readByteData(uint8_t reg);
    int readWordData(uint8_t reg);
    int writeByteData(uint8_t reg, uint8_t value);
    // At most 32 bytes, the SMBus block limit.
    int writeI2CBlockData(uint8_t reg, const uint8_t* data, int length);
    // One plain transfer each; the count moved or -1.
    int writeBytes(const uint8_t* data, int length);
    int readBytes(uint8_t* data, int length);

    // Devices opened afterwards use this backend; null restores i2c-dev. The caller keeps ownership and keeps the
    // backend alive as long as any device opened through it.
    static void SetBackend(I2CBackend* backend);

private:
    void open(const std::string& busDevice, int address);

    int fd = -1;
    I2CBackend* backend;
};
