#include "channeloutput/MultiSPI.h"

#include <time.h>

#include <algorithm>

#include "log.h"

namespace {

// 3 bytes a pixel, red, green, blue; the strip latches when the clock rests.
class WS2801Strip : public LEDStrip {
public:
    WS2801Strip(int gpio, int count) : LEDStrip(gpio, count, 0, 3, 0) {}
    void Encode(uint8_t* out, uint8_t r, uint8_t g, uint8_t b) const override {
        out[0] = r;
        out[1] = g;
        out[2] = b;
    }
};

// A start frame of 32 zero bits; per pixel full global brightness, then blue, green, red; an end frame of at least
// half a clock per pixel, which pushes the data through the last pixels.
class APA102Strip : public LEDStrip {
public:
    APA102Strip(int gpio, int count) : LEDStrip(gpio, count, 4, 4, std::max<size_t>(4, (count + 15) / 16)) {}
    void Encode(uint8_t* out, uint8_t r, uint8_t g, uint8_t b) const override {
        out[0] = 0xFF;
        out[1] = b;
        out[2] = g;
        out[3] = r;
    }
};

// A start frame of 32 zero bits; per pixel 16 bits: a one, then five bits each of red, green and blue; a clock per
// pixel after the data.
class LPD6803Strip : public LEDStrip {
public:
    LPD6803Strip(int gpio, int count) : LEDStrip(gpio, count, 4, 2, (count + 7) / 8) {}
    void Encode(uint8_t* out, uint8_t r, uint8_t g, uint8_t b) const override {
        const uint16_t v = 0x8000 | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
        out[0] = v >> 8;
        out[1] = v & 0xFF;
    }
};

// Per pixel green, red, blue as seven bits each under a set top bit; zero bytes latch, one per 32 pixels.
class LPD8806Strip : public LEDStrip {
public:
    LPD8806Strip(int gpio, int count) : LEDStrip(gpio, count, 0, 3, (count + 31) / 32) {}
    void Encode(uint8_t* out, uint8_t r, uint8_t g, uint8_t b) const override {
        out[0] = 0x80 | (g >> 1);
        out[1] = 0x80 | (r >> 1);
        out[2] = 0x80 | (b >> 1);
    }
};

long long nowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// Each edge waits for the previous one to be half a period old: a late edge must not make the next one early.
// Spun, not slept: a half period is far shorter than any sleep.
void holdSince(long long& edge, long halfPeriodNs) {
    long long now = nowNs();
    while (now - edge < halfPeriodNs)
        now = nowNs();
    edge = now;
}

} // namespace

LEDStrip::LEDStrip(int dataGpio, int count, size_t headerBytes, size_t pixelBytes, size_t trailerBytes)
    : bytes(headerBytes + pixelBytes * count + trailerBytes, 0), gpio(dataGpio), pixels(count), header(headerBytes),
      pixelSize(pixelBytes) {}

void LEDStrip::SetPixel(int position, uint8_t red, uint8_t green, uint8_t blue) {
    if (position >= 0 && position < pixels)
        Encode(bytes.data() + header + pixelSize * position, red, green, blue);
}

std::unique_ptr<LEDStrip> LEDStrip::Create(const std::string& protocol, int dataGpio, int count) {
    std::unique_ptr<LEDStrip> strip;
    if (protocol == "ws2801")
        strip = std::make_unique<WS2801Strip>(dataGpio, count);
    else if (protocol == "apa102")
        strip = std::make_unique<APA102Strip>(dataGpio, count);
    else if (protocol == "lpd6803")
        strip = std::make_unique<LPD6803Strip>(dataGpio, count);
    else if (protocol == "lpd8806")
        strip = std::make_unique<LPD8806Strip>(dataGpio, count);
    // Dark until set, with each pixel's framing bits in place.
    for (int i = 0; strip && i < count; i++)
        strip->SetPixel(i, 0, 0, 0);
    return strip;
}

MultiSPI::MultiSPI(double speedMHz, int clock)
    : halfPeriodNs(static_cast<long>(500.0 / speedMHz)), clockGpio(clock), clockBit(1u << clock) {}

bool MultiSPI::Map() {
    if (!registers.Map())
        return false;
    registers.MakeOutput(clockGpio);
    return true;
}

void MultiSPI::AddStrip(const LEDStrip& strip) {
    registers.MakeOutput(strip.dataGpio());
    strips.push_back(&strip);
}

void MultiSPI::SendBuffers() {
    size_t length = 0;
    for (const LEDStrip* s : strips)
        length = std::max(length, s->wireBytes().size());
    registers.WithStores([&](const auto& stores) {
        long long edge = nowNs();
        for (size_t i = 0; i < length; i++) {
            for (int bit = 7; bit >= 0; bit--) {
                uint32_t ones = 0;
                uint32_t zeros = 0;
                for (const LEDStrip* s : strips) {
                    const std::vector<uint8_t>& b = s->wireBytes();
                    const uint32_t pin = 1u << s->dataGpio();
                    if (i < b.size() && (b[i] >> bit) & 1)
                        ones |= pin;
                    else
                        zeros |= pin;
                }
                stores.Clear(clockBit | zeros);
                stores.Set(ones);
                holdSince(edge, halfPeriodNs);
                stores.Set(clockBit);
                holdSince(edge, halfPeriodNs);
            }
        }
        // The clock rests low: the strips latch.
        stores.Clear(clockBit);
    });
}
