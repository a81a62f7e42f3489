/*
 * Gives the string output tests one shared Pi, a patterned channel buffer, port configurations
 * with the bytes they should produce, warning helpers and an SPI recorder. stringBytes() reads the
 * same buffer that the outputs are fed, so a wrong channel or colour order shows as a mismatch.
 */
#include "PixelStringBoard.h"

#include <algorithm>

#include "Sequence.h"
#include "Warnings.h"
#include "pins/PiGPIOPinCapabilities.h"

PinWorld& piBoard() {
    static PinWorld world("Raspberry Pi 4 Model B Rev 1.4", FakeMCP23S17::Bus::NoPort, TestRootPiProvider());
    return world;
}

std::vector<uint8_t>& channelBuffer() {
    static std::vector<uint8_t> channels = [] {
        std::vector<uint8_t> c(QLXD_MAX_CHANNELS + QLXD_SPARE_CHANNELS, 0);
        // Channels from 20000 up stay 0, apart from the always-on one, so test strings should
        // start below that.
        for (int i = 0; i < 20000; i++)
            c[i] = static_cast<uint8_t>((i * 37 + 11) % 256);
        c[QLXD_ALWAYS_ON_CHANNEL] = 255;
        return c;
    }();
    return channels;
}

Json::Value portConfig(int start, int pixels, const std::string& colorOrder, int portNumber) {
    Json::Value port;
    port["portNumber"] = portNumber;
    Json::Value vs;
    vs["startChannel"] = start;
    vs["pixelCount"] = pixels;
    vs["colorOrder"] = colorOrder;
    vs["brightness"] = 100;
    vs["gamma"] = "1.0";
    port["virtualStrings"].append(vs);
    return port;
}

std::vector<uint8_t> stringBytes(int start, int pixels, const std::string& colorOrder) {
    std::vector<uint8_t> bytes;
    for (int p = 0; p < pixels; p++)
        for (char colour : colorOrder)
            bytes.push_back(channelBuffer()[start + 3 * p + (colour == 'R' ? 0 : colour == 'G' ? 1 : 2)]);
    return bytes;
}

bool hasWarning(const std::string& text) {
    auto warnings = WarningHolder::GetWarnings();
    return std::find(warnings.begin(), warnings.end(), text) != warnings.end();
}

void clearWarnings() {
    for (const std::string& w : WarningHolder::GetWarnings())
        WarningHolder::RemoveWarning(w);
}

SPIRecorder::SPIRecorder() {
    piBoard(); // it installs a backend of its own when made
    SPIUtils::SetBackend(this);
}

SPIRecorder::~SPIRecorder() {
    // Hands SPI back to the board's expander, so that no pointer to the destroyed recorder
    // remains.
    SPIUtils::SetBackend(&piBoard().expander);
}

int SPIRecorder::open(int channel, int speedHz) {
    opens.emplace_back(channel, speedHz);
    // The channel is folded into the descriptor so that transfer() can recover it: channel 1
    // becomes 101.
    return 100 + channel;
}

int SPIRecorder::transfer(int fd, const uint8_t* tx, uint8_t*, int length) {
    transfers.emplace_back(fd - 100, std::vector<uint8_t>(tx, tx + length));
    return length;
}

void SPIRecorder::close(int) {}
