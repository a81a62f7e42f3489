// The strip's physical pixels. Until strips are bound to overlay models it keeps them in memory.
#pragma once

#include <cstdint>
#include <vector>

class Bus {
public:
    // A strip without model has one pixel.
    Bus() : pixels(1, 0) {}

    int getLength() const { return static_cast<int>(pixels.size()); }
    // The white byte is not kept.
    void setPixelColor(int index, uint32_t color) {
        if (index >= 0 && index < getLength())
            pixels[index] = color & 0xFFFFFF;
    }
    uint32_t getPixelColor(int index) const { return index >= 0 && index < getLength() ? pixels[index] : 0; }

    void setLength(int n) { pixels.assign(n > 0 ? n : 0, 0); }
    const std::vector<uint32_t>& values() const { return pixels; }

private:
    std::vector<uint32_t> pixels;
};
