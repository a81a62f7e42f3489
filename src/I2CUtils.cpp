/*
 * Carries out the operations of one I2C device through a replaceable backend. A constructor takes
 * the backend current at that moment, builds a path under /dev and hands it to open(), and fd
 * stays -1 when that fails. Later operations check fd first and answer -1 without reaching the
 * backend, so they may be called on a device that did not open. The built-in backend sends SMBus
 * operations through one ioctl helper and plain transfers through read and write.
 */
#include "I2CUtils.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "common.h"
#include "log.h"

namespace {

constexpr int SMBUS_BLOCK_MAX = I2C_SMBUS_BLOCK_MAX;

class I2CDevBackend : public I2CBackend {
public:
    int open(const std::string& busDevice, int address) override {
        int fd = ::open(busDevice.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            LogDebug(QLXLogger::INSTANCE.General, "Could not open %s: %s\n", busDevice.c_str(), strerror(errno));
            return -1;
        }
        // Ties the descriptor to this address, so later transfers need not name it. It fails when
        // a kernel driver has already claimed the address.
        if (ioctl(fd, I2C_SLAVE, address) < 0) {
            LogErr(QLXLogger::INSTANCE.General, "Could not select I2C address 0x%X on %s: %s\n", address,
                   busDevice.c_str(), strerror(errno));
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void close(int fd) override { ::close(fd); }

    // A lone byte travels in the command field, so there is no data union to pass.
    int writeByte(int fd, uint8_t value) override { return smbus(fd, I2C_SMBUS_WRITE, value, I2C_SMBUS_BYTE, nullptr); }

    int readByteData(int fd, uint8_t reg) override {
        union i2c_smbus_data data;
        if (smbus(fd, I2C_SMBUS_READ, reg, I2C_SMBUS_BYTE_DATA, &data) < 0)
            return -1;
        // The byte is unsigned: 0xFF comes back as 255 and stays distinct from the -1 of a
        // failure.
        return data.byte;
    }

    int readWordData(int fd, uint8_t reg) override {
        union i2c_smbus_data data;
        if (smbus(fd, I2C_SMBUS_READ, reg, I2C_SMBUS_WORD_DATA, &data) < 0)
            return -1;
        return data.word;
    }

    int writeByteData(int fd, uint8_t reg, uint8_t value) override {
        union i2c_smbus_data data;
        data.byte = value;
        return smbus(fd, I2C_SMBUS_WRITE, reg, I2C_SMBUS_BYTE_DATA, &data);
    }

    int writeI2CBlockData(int fd, uint8_t reg, const uint8_t* bytes, int length) override {
        union i2c_smbus_data data;
        // The first element holds the count and the payload follows it. Nothing here bounds the
        // copy; I2CUtils::writeI2CBlockData keeps length between 0 and 32 beforehand.
        data.block[0] = (uint8_t)length;
        memcpy(data.block + 1, bytes, length);
        return smbus(fd, I2C_SMBUS_WRITE, reg, I2C_SMBUS_I2C_BLOCK_DATA, &data);
    }

    int write(int fd, const uint8_t* data, int length) override { return (int)::write(fd, data, length); }
    int read(int fd, uint8_t* data, int length) override { return (int)::read(fd, data, length); }

private:
    // Here size names the kind of transaction, such as I2C_SMBUS_WORD_DATA, and is not a byte
    // count. For reads the kernel puts the answer into *data, which callers use only after a
    // result of 0.
    static int smbus(int fd, uint8_t readWrite, uint8_t command, uint32_t size, union i2c_smbus_data* data) {
        struct i2c_smbus_ioctl_data args;
        args.read_write = readWrite;
        args.command = command;
        args.size = size;
        args.data = data;
        return ioctl(fd, I2C_SMBUS, &args) < 0 ? -1 : 0;
    }
};

// Never destroyed: devices held by other static objects are closed through it while the process ends.
I2CDevBackend& i2cdev = *new I2CDevBackend();
// Each device loads this once, when constructed, so a later SetBackend leaves open devices alone
// and a descriptor is closed by the backend that opened it.
std::atomic<I2CBackend*> currentBackend{&i2cdev};

} // namespace

I2CUtils::I2CUtils(int bus, int address) : backend(currentBackend.load()) {
    open("/dev/i2c-" + std::to_string(bus), address);
}

I2CUtils::I2CUtils(const std::string& device, int address) : backend(currentBackend.load()) {
    if (device.empty() || !StaysInsideFolder(device)) {
        LogErr(QLXLogger::INSTANCE.General, "Refusing I2C device name '%s'\n", device.c_str());
        return;
    }
    open("/dev/" + device, address);
}

I2CUtils::~I2CUtils() {
    if (fd != -1)
        backend->close(fd);
}

void I2CUtils::open(const std::string& busDevice, int address) {
    // Only 7-bit addresses exist on the bus.
    if (address < 0 || address > 0x7F) {
        LogErr(QLXLogger::INSTANCE.General, "Invalid I2C address 0x%X\n", address);
        return;
    }
    fd = backend->open(busDevice, address);
}

int I2CUtils::writeByte(uint8_t value) {
    return fd == -1 ? -1 : backend->writeByte(fd, value);
}

int I2CUtils::readByteData(uint8_t reg) {
    return fd == -1 ? -1 : backend->readByteData(fd, reg);
}

int I2CUtils::readWordData(uint8_t reg) {
    return fd == -1 ? -1 : backend->readWordData(fd, reg);
}

int I2CUtils::writeByteData(uint8_t reg, uint8_t value) {
    return fd == -1 ? -1 : backend->writeByteData(fd, reg, value);
}

int I2CUtils::writeI2CBlockData(uint8_t reg, const uint8_t* data, int length) {
    // The upper bound matches the fixed block buffer the backend copies into; a length of 0
    // passes.
    if (fd == -1 || length < 0 || length > SMBUS_BLOCK_MAX)
        return -1;
    return backend->writeI2CBlockData(fd, reg, data, length);
}

int I2CUtils::writeBytes(const uint8_t* data, int length) {
    return fd == -1 || length < 0 ? -1 : backend->write(fd, data, length);
}

int I2CUtils::readBytes(uint8_t* data, int length) {
    return fd == -1 || length < 0 ? -1 : backend->read(fd, data, length);
}

void I2CUtils::SetBackend(I2CBackend* backend) {
    currentBackend.store(backend ? backend : &i2cdev);
}
