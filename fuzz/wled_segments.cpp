// Any sequence of segment settings and drawing calls on a strip of any size, 1D or a matrix of panels, with render
// passes in between: bounds, grouping, spacing, offset, options, 1D-to-2D expansions, pixel caches, effect data,
// copies and the segment list.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "overlays/wled/wled.h"

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : data(data), size(size) {}
    bool more() const { return at < size; }
    uint8_t u8() { return at < size ? data[at++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

uint32_t engineMs = 1000;

// Draws a few virtual pixels on a few virtual strips, then blurs and fades, as effects do. (Some expansions draw a
// whole ring per position, so drawing every position would make a pass quadratic in the segment's size.)
uint16_t drawingEffect() {
    WS2812FX* s = strip();
    Segment& seg = s->segments[s->segmentIndex];
    int length = s->virtualSegmentLength;
    for (int i : {0, 1, length / 2, length - 1, static_cast<int>(s->now % 251)})
        seg.setPixelColor(i | (static_cast<int>(s->now & 3) << 16), seg.color_wheel(static_cast<uint8_t>(i)));
    seg.blur(100);
    seg.fade_out(200);
    return 0;
}

void operate(WS2812FXExt& s, Input& in) {
    if (s.segments.empty())
        s.makeAutoSegments(true);
    Segment& seg = s.getSegment(in.u8() & 3);
    switch (in.u8() % 20) {
    case 0: {
        uint16_t i1 = in.u16(), i2 = in.u16();
        uint8_t grp = in.u8(), spc = in.u8();
        uint16_t ofs = in.u16(), i1Y = in.u16(), i2Y = in.u16();
        seg.set(i1, i2, grp, spc, ofs, i1Y, i2Y);
        break;
    }
    case 1:
        seg.options = in.u16();
        break;
    case 2:
        seg.grouping = in.u8();
        seg.spacing = in.u8();
        break;
    case 3:
        seg.setPixelColor(static_cast<int>(in.u32()), in.u32());
        break;
    case 4: {
        uint32_t bits = in.u32();
        float position;
        static_assert(sizeof position == sizeof bits);
        memcpy(&position, &bits, sizeof position);
        seg.setPixelColor(position, in.u32(), in.u8() & 1);
        break;
    }
    case 5:
        seg.getPixelColor(static_cast<int>(in.u32()));
        break;
    case 6:
        seg.fill(in.u32());
        seg.fadeToBlackBy(in.u8());
        break;
    case 7:
        seg.blur(in.u8());
        seg.fade_out(in.u8());
        break;
    case 8: {
        int index = static_cast<int>(in.u32());
        seg.blendPixelColor(index, in.u32(), in.u8());
        seg.addPixelColor(index, in.u32());
        seg.fadePixelColor(static_cast<uint16_t>(index), in.u8());
        break;
    }
    case 9:
        seg.setUpLeds();
        break;
    case 10:
        seg.allocateData(in.u16());
        break;
    case 11:
        engineMs += in.u8();
        s.service();
        break;
    case 12:
        s.setPixelSegment(in.u8());
        break;
    case 13:
        if (s.segments.size() < 6)
            s.segments.push_back(seg);
        break;
    case 14:
        // New segments get their bounds the way the engine gives them, through `set`.
        if (s.segments.size() < 6) {
            s.segments.emplace_back(0, 0);
            uint16_t i1 = in.u16(), i2 = in.u16(), i1Y = in.u16(), i2Y = in.u16();
            s.segments.back().set(i1, i2, 1, 0, 0, i1Y, i2Y);
        }
        break;
    case 15:
        s.purgeSegments(in.u8() & 1);
        s.fixInvalidSegments();
        break;
    case 16:
        s.makeAutoSegments(in.u8() & 1);
        break;
    case 17:
        seg.setMode(in.u8(), true);
        break;
    case 18:
        seg.offset = in.u16();
        seg.createjMap();
        break;
    case 19:
        s.setRange(in.u16(), in.u16(), in.u32());
        s.setPixelColorXY(in.u16(), in.u16(), in.u32());
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    setEngineClock([] { return engineMs; });
    {
        WS2812FXExt s;
        WS2812FXExt::pushCurrent(&s);
        s.bus.setLength(in.u16() % 4097);
        s.useLedsArray = in.u8() & 1;
        s.isMatrix = in.u8() & 1;
        // Grids up to 64 × 64: a segment may reach past its grid up to the strip's length, and each row of it is
        // drawn, so bigger grids only make inputs slower.
        for (int panels = in.u8() % 4; panels > 0; panels--) {
            auto part = [&in] { return static_cast<uint8_t>(in.u8() % 33); };
            s.panel.push_back(Panel{part(), part(), part(), part(), in.u8()});
        }
        s.finalizeInit();
        s.makeAutoSegments(true);
        s.modeFunctions[1] = drawingEffect;
        s.modeData[1] = "Draw@;;;m12=5";
        s.setMode(0, 1);
        for (int steps = 0; in.more() && steps < 64; steps++)
            operate(s, in);
        WS2812FXExt::popCurrent();
    }
    setEngineClock({});
    return 0;
}
