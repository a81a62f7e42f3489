/*
 * Sends SPI transfers through a replaceable backend, by default the Linux spidev driver. A port
 * takes the current backend when it is constructed and sends its open, transfers and close to that
 * one, so a later SetBackend affects new ports only. The spidev backend is one shared object: each
 * successful device open reads the driver's message limit again, and transfers are cut into pieces
 * of at most that size.
 */
#include "SPIUtils.h"

#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SystemRoot.h"
#include "common.h"
#include "log.h"

namespace {

constexpr int SPIDEV_DEFAULT_BUFSIZ = 4096;
constexpr const char* SPIDEV_BUFSIZ_PARAMETER = "/sys/module/spidev/parameters/bufsiz";

class SpidevBackend : public SPIBackend {
public:
    int open(int channel, int speedHz) override {
        std::string device = "/dev/spidev0." + std::to_string(channel);
        int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            LogDebug(QLXLogger::INSTANCE.ChannelOut, "Could not open %s: %s\n", device.c_str(), strerror(errno));
            return -1;
        }
        uint8_t mode = SPI_MODE_0;
        uint8_t bits = 8;
        uint32_t speed = (uint32_t)speedHz;
        // Read before the first transfer can need it. The value is shared by all ports of this
        // backend and atomic, as one port may open while another transfers.
        maxTransfer = SPIUtils::SpidevBufferSize(SystemRootPath(SPIDEV_BUFSIZ_PARAMETER));
        if (ioctl(fd, SPI_IOC_WR_MODE, &mode) < 0 || ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits) < 0 ||
            ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed) < 0) {
            LogErr(QLXLogger::INSTANCE.ChannelOut, "Could not configure %s: %s\n", device.c_str(), strerror(errno));
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // spidev refuses a message longer than its buffer, so a longer transfer goes as several messages. Chip select
    // may rise between them (the controller's choice): a device that frames on chip select sees several frames,
    // so such devices must be sent at most one buffer at a time.
    int transfer(int fd, const uint8_t* tx, uint8_t* rx, int length) override {
        const int limit = maxTransfer.load();
        for (int done = 0; done < length;) {
            // With a limit of 4096, 10000 bytes go as 4096, 4096 and 1808. The limit must be above
            // zero or the loop would not advance; SpidevBufferSize sees to that.
            int chunk = std::min(length - done, limit);
            struct spi_ioc_transfer t;
            memset(&t, 0, sizeof(t));
            t.tx_buf = (uintptr_t)(tx + done);
            t.rx_buf = rx ? (uintptr_t)(rx + done) : 0;
            t.len = (uint32_t)chunk;
            t.bits_per_word = 8;
            // A failure part way answers -1, although earlier pieces have already gone out.
            if (ioctl(fd, SPI_IOC_MESSAGE(1), &t) < 0)
                return -1;
            done += chunk;
        }
        return length;
    }

    void close(int fd) override { ::close(fd); }

private:
    std::atomic<int> maxTransfer{SPIDEV_DEFAULT_BUFSIZ};
};

SpidevBackend spidev;
std::atomic<SPIBackend*> currentBackend{&spidev};

} // namespace

int SPIUtils::SpidevBufferSize(const std::string& parameterFile) {
    const std::string text = GetFileContents(parameterFile);
    char* end = nullptr;
    const long size = strtol(text.c_str(), &end, 10);
    // Text without a leading number leaves end at its start. Zero, negative and oversized values
    // also give the default, so the result is a positive int.
    if (end == text.c_str() || size <= 0 || size > INT_MAX)
        return SPIDEV_DEFAULT_BUFSIZ;
    return static_cast<int>(size);
}

// The order of the members matters: backend is declared before fd, so it is set when the
// initialiser of fd calls open on it.
SPIUtils::SPIUtils(int channel, int speedHz) : backend(currentBackend.load()), fd(backend->open(channel, speedHz)) {}

SPIUtils::~SPIUtils() {
    if (fd != -1)
        backend->close(fd);
}

int SPIUtils::xfer(const uint8_t* tx, uint8_t* rx, int length) {
    if (fd == -1 || length < 0)
        return -1;
    return backend->transfer(fd, tx, rx, length);
}

void SPIUtils::SetBackend(SPIBackend* backend) {
    currentBackend.store(backend ? backend : &spidev);
}
