#pragma once

// The part of the spixels library the clocked-strip output uses: one clock pin shared by every strip, a data pin
// per strip, and all data pins clocked out together. Nothing drives real pins here; spixels_recorder.h shows what
// they would send.

#include <cstdint>

namespace spixels {

struct RGBc {
    RGBc(uint8_t red = 0, uint8_t green = 0, uint8_t blue = 0) : r(red), g(green), b(blue) {}
    uint8_t r, g, b;
};

// The buffers of all data pins and the clock that sends them.
class MultiSPI {
public:
    virtual ~MultiSPI() = default;
    // Clocks out every registered data pin at once.
    virtual void SendBuffers() = 0;
};

class LEDStrip {
public:
    virtual ~LEDStrip() = default;
    // Positions outside the strip are ignored.
    virtual void SetPixel(int position, const RGBc& colour) = 0;
    virtual int count() const = 0;
};

// Clocks at speedMHz with the clock on clockGpio.
MultiSPI* CreateDirectMultiSPI(double speedMHz, int clockGpio);

// A strip of count pixels on dataGpio that formats its pixels in its protocol; it registers with spi, which must
// outlive it.
LEDStrip* CreateWS2801Strip(MultiSPI* spi, int dataGpio, int count);
LEDStrip* CreateAPA102Strip(MultiSPI* spi, int dataGpio, int count);
LEDStrip* CreateLPD6803Strip(MultiSPI* spi, int dataGpio, int count);
LEDStrip* CreateLPD8806Strip(MultiSPI* spi, int dataGpio, int count);

} // namespace spixels
