#pragma once

#include <cstdint>
#include <string>

// Where the transfers of an SPI port go: the spidev driver on a board; tests put a recorder in its place.
class SPIBackend {
public:
    virtual ~SPIBackend() = default;

    // A descriptor for the port, or -1 when it cannot be opened.
    virtual int open(int channel, int speedHz) = 0;
    // Sends length bytes from tx and, when rx is not null, receives as many into it (rx may be tx).
    // Answers the number of bytes transferred, or -1.
    virtual int transfer(int fd, const uint8_t* tx, uint8_t* rx, int length) = 0;
    virtual void close(int fd) = 0;
};

// One SPI port ("/dev/spidev0.<channel>"), open for the life of the object.
class SPIUtils {
public:
    SPIUtils(int channel, int speedHz);
    ~SPIUtils();
    SPIUtils(const SPIUtils&) = delete;
    SPIUtils& operator=(const SPIUtils&) = delete;

    // -1 when the port did not open.
    int getFD() const { return fd; }
    bool isOk() const { return fd != -1; }

    // Answers the number of bytes transferred, or -1 on failure (or when the port is not open).
    int xfer(const uint8_t* tx, uint8_t* rx, int length);

    // The largest message spidev takes: the module's "bufsiz" parameter read from parameterFile, 4096 (the module's
    // default) when it cannot be read.
    static int SpidevBufferSize(const std::string& parameterFile);

    // Ports opened afterwards use this backend; null restores spidev. The caller keeps ownership and keeps the
    // backend alive as long as any port opened through it.
    static void SetBackend(SPIBackend* backend);

private:
    SPIBackend* backend;
    int fd;
};
