/*
 * Installs itself as the SPI backend for its lifetime and logs opens and transfers, each transfer
 * with the level GPIO 8 had at that moment.
 */
#include "SPIRecorder.h"

#include <bcm2835.h>

#include <stdexcept>

namespace {

constexpr int FAKE_FD = 42;

} // namespace

SPIRecorder::SPIRecorder() {
    SPIUtils::SetBackend(this);
}

SPIRecorder::~SPIRecorder() {
    SPIUtils::SetBackend(nullptr);
}

int SPIRecorder::open(int channel, int speedHz) {
    // Logged before failOpen is looked at, so refused opens are listed too.
    opens.emplace_back(channel, speedHz);
    return failOpen ? -1 : FAKE_FD;
}

int SPIRecorder::transfer(int, const uint8_t* tx, uint8_t* rx, int length) {
    if (rx)
        throw std::logic_error("bus outputs only transmit");
    transfers.push_back({std::vector<uint8_t>(tx, tx + length), bcm2835_gpio_lev(8) != 0});
    return length;
}

void SPIRecorder::close(int) {}
