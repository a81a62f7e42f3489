// A strip bound to an overlay model: its pixels land in the model's overlay buffer.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "overlays/PixelOverlayModel.h"
#include "wled.h"

// Runs the effect engine on an overlay model. The constructor sets up one segment covering the
// model, renderFrame makes this strip current around service(), and sinkSet and sinkGet turn strip
// indices into model cells through modelCell. Some engine state is static, so each frame first
// restores this strip's grid size. engineMutex() gives one process-wide lock, which a thread may
// take again while holding it.
std::recursive_mutex& engineMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

WS2812FXExt::WS2812FXExt(PixelOverlayModel* m, int mapping, int bri, uint8_t mode, uint8_t speed, uint8_t intensity,
                         uint8_t palette, uint32_t color1, uint32_t color2, uint32_t color3, uint8_t custom1,
                         uint8_t custom2, uint8_t custom3, int check1, int check2, int check3, const std::string& text)
    : model(m), bufferMapping(mapping), brightness(bri) {
    bus.bind(this);
    pushCurrent(this);
    int w = model->getWidth(), h = model->getHeight();
    if (w > 1 && h > 1)
        isMatrix = true;
    // Mappings 1 and 3 run along the model's columns, so the sides swap: a 32x8 model becomes 8
    // columns by 32 rows.
    bool horizontal = mapping == 0 || mapping == 2;
    uint16_t columns = static_cast<uint16_t>(horizontal ? w : h), rows = static_cast<uint16_t>(horizontal ? h : w);
    segments.emplace_back(0, columns, 0, rows);
    milliampsPerLed = 0;
    Segment& seg = segments.back();
    seg.setOption(SEG_OPTION_TRANSITIONAL, false);
    setMode(0, mode);
    seg.speed = speed;
    seg.intensity = intensity;
    // "Default" is the palette the effect declares, when it declares one, as for an effect chosen by its id.
    int16_t declared = palette == 0 ? extractModeDefaults(mode, "pal") : -1;
    seg.palette = declared > 0 ? static_cast<uint8_t>(declared) : palette;
    seg.custom1 = custom1;
    seg.custom2 = custom2;
    // Keeps five bits, so values run from 0 to 31 and 32 becomes 0.
    seg.custom3 = custom3 & 31;
    seg.check1 = check1 != 0;
    seg.check2 = check2 != 0;
    seg.check3 = check3 != 0;
    if (!text.empty()) {
        seg.name = strdup(text.c_str()); // the segment frees it
    }
    seg.refreshLightCapabilities();
    setColor(0, color1);
    setColor(1, color2);
    setColor(2, color3);
    Panel p;
    p.width = columns;
    p.height = rows;
    panel.push_back(p);
    pushCurrent(this);
    finalizeInit();
    popCurrent();
    // Saved from the shared statics because another strip can overwrite them before the next
    // frame.
    gridWidth = Segment::maxWidth;
    gridHeight = Segment::maxHeight;
}

WS2812FXExt::~WS2812FXExt() {
    // Cleared only if it still points here, so another strip's registration survives.
    if (instance == this)
        instance = nullptr;
}

void WS2812FXExt::renderFrame() {
    Segment::maxWidth = gridWidth;
    Segment::maxHeight = gridHeight;
    pushCurrent(this);
    setSoundPass(true);
    service();
    setSoundPass(false);
    popCurrent();
}

int WS2812FXExt::sinkLength() const {
    return model->getWidth() * model->getHeight();
}

// Inverse of the layout chosen in the constructor. On 32x8, index 10 is (1, 2) under mapping 1,
// while index 0 is the bottom left cell under mapping 2 and the top right under mapping 3, taking
// y = 0 as the top.
void WS2812FXExt::modelCell(int n, int& x, int& y) const {
    int w = model->getWidth(), h = model->getHeight();
    switch (bufferMapping) {
    case 1:
        x = n / h;
        y = n % h;
        break;
    case 2:
        x = n % w;
        y = h - 1 - n / w;
        break;
    case 3:
        x = w - 1 - n / h;
        y = n % h;
        break;
    default:
        x = n % w;
        y = n / w;
    }
}

void WS2812FXExt::sinkSet(int index, uint32_t color) {
    int x, y;
    modelCell(index, x, y);
    // Any brightness a caller passes: wide arithmetic, and the result kept to a channel value.
    auto scale = [this](uint32_t c) {
        // 128 is neutral: 200 stays 200, at 64 it becomes 100, and at 255 it would be 398 and is
        // capped. A negative brightness gives 0.
        return static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(c & 255) * brightness / 128, 0, 255));
    };
    model->setOverlayPixelValue(x, y, scale(color >> 16), scale(color >> 8), scale(color));
}

// Reads the model's value, to which sinkSet has already applied brightness; the scaling is not
// undone.
uint32_t WS2812FXExt::sinkGet(int index) const {
    int x, y, r, g, b;
    modelCell(index, x, y);
    model->getOverlayPixelValue(x, y, r, g, b);
    return (static_cast<uint32_t>(r) << 16) | (g << 8) | b;
}
