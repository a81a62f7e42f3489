// The strip's physical pixels: kept in memory, or handed to a sink (the overlay model a strip is bound to).
#pragma once

#include <cstdint>
#include <vector>

// Where a bound strip's pixels go.
class PixelSink {
public:
    virtual ~PixelSink() = default;
    virtual int sinkLength() const = 0;
    virtual void sinkSet(int index, uint32_t color) = 0;
    virtual uint32_t sinkGet(int index) const = 0;
};

class Bus {
public:
    // A strip without model has one pixel.
    Bus() : pixels(1, 0) {}

    int getLength() const { return sink ? sink->sinkLength() : static_cast<int>(pixels.size()); }
    // The white byte is not kept.
    void setPixelColor(int index, uint32_t color) {
        if (sink)
            sink->sinkSet(index, color);
        else if (index >= 0 && index < getLength())
            pixels[index] = color & 0xFFFFFF;
    }
    uint32_t getPixelColor(int index) const {
        if (sink)
            return sink->sinkGet(index);
        return index >= 0 && index < getLength() ? pixels[index] : 0;
    }

    void setLength(int n) { pixels.assign(n > 0 ? n : 0, 0); }
    const std::vector<uint32_t>& values() const { return pixels; }
    void bind(PixelSink* target) { sink = target; }

private:
    std::vector<uint32_t> pixels;
    PixelSink* sink = nullptr;
};
