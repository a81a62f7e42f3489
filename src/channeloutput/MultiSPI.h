#pragma once

#include <memory>
#include <string>
#include <vector>

#include "channeloutput/GPIORegisterBlock.h"

// One clocked pixel strip (WS2801, APA102, LPD6803 or LPD8806) on a data pin: its pixels kept as the bytes the wire
// carries, framing included.
class LEDStrip {
public:
    LEDStrip(int dataGpio, int count, size_t headerBytes, size_t pixelBytes, size_t trailerBytes);
    virtual ~LEDStrip() = default;

    // Positions outside the strip are ignored.
    void SetPixel(int position, uint8_t red, uint8_t green, uint8_t blue);
    int count() const { return pixels; }
    int dataGpio() const { return gpio; }
    const std::vector<uint8_t>& wireBytes() const { return bytes; }

    // A strip in the protocol named in lower case; null for an unknown protocol.
    static std::unique_ptr<LEDStrip> Create(const std::string& protocol, int dataGpio, int count);

protected:
    // Writes one pixel's bytes in the protocol's format.
    virtual void Encode(uint8_t* out, uint8_t red, uint8_t green, uint8_t blue) const = 0;
    std::vector<uint8_t> bytes;

private:
    int gpio;
    int pixels;
    size_t header;
    size_t pixelSize;
};

// Clocked strips on GPIO bank 0 sharing one clock pin, bit-banged through the GPIO register block: each clock cycle
// puts every strip's next bit on its data pin with one clear and one set store, then raises the clock. Strips of
// different lengths are padded with zero bits, which every one of these protocols ignores after its frame.
class MultiSPI {
public:
    MultiSPI(double speedMHz, int clockGpio);

    // Maps the registers and makes the clock pin an output; logs and answers false when they cannot be mapped.
    bool Map();
    // Makes the strip's data pin an output and sends the strip from the next SendBuffers on. The strip must outlive
    // this object's sending.
    void AddStrip(const LEDStrip& strip);
    // Clocks out every strip at once.
    void SendBuffers();

private:
    GPIORegisterBlock registers;
    std::vector<const LEDStrip*> strips;
    long halfPeriodNs;
    int clockGpio;
    uint32_t clockBit;
};
