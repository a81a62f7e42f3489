// A strip of n in-memory pixels, current on the test's thread, on an engine clock the test steps by hand.
#pragma once

#include <cstdint>
#include <vector>

#include "overlays/wled/wled.h"

class EngineClock {
public:
    EngineClock() {
        setEngineClock([this] { return ms; });
    }
    ~EngineClock() { setEngineClock({}); }
    uint32_t ms = 100000;
};

class WledStrip : public EngineClock {
public:
    explicit WledStrip(int pixels) {
        s.bus.setLength(pixels);
        WS2812FXExt::pushCurrent(&s);
        s.finalizeInit();
        s.makeAutoSegments(true);
    }
    ~WledStrip() { WS2812FXExt::popCurrent(); }

    Segment& seg(uint8_t id = 0) { return s.segments[id]; }
    const std::vector<uint32_t>& pixels() const { return s.bus.values(); }
    // Indices of the lit pixels.
    std::vector<int> lit() const {
        std::vector<int> out;
        for (size_t i = 0; i < pixels().size(); i++)
            if (pixels()[i])
                out.push_back(static_cast<int>(i));
        return out;
    }
    void clear() { s.bus.setLength(s.bus.getLength()); }

    WS2812FXExt s;
};
