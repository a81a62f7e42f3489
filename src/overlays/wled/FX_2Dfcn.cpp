// The grid of a matrix strip and the cells of 2D segments.
#include <algorithm>

#include "FX_fcn.h"
#include "wled.h"

void WS2812FX::clearMappingTable() {
    delete[] customMappingTable;
    customMappingTable = nullptr;
    customMappingSize = 0;
}

void WS2812FX::setUpMatrix() {
    clearMappingTable();
    if (!isMatrix)
        return;
    Segment::maxWidth = 1;
    Segment::maxHeight = 1;
    for (const Panel& p : panel) {
        Segment::maxWidth = std::max<uint16_t>(Segment::maxWidth, p.xOffset + p.width);
        Segment::maxHeight = std::max<uint16_t>(Segment::maxHeight, p.yOffset + p.height);
    }
    uint32_t cells = static_cast<uint32_t>(Segment::maxWidth) * Segment::maxHeight;
    // A grid that is one line, or too big for 16-bit indices, falls back to a 1D strip.
    if (Segment::maxWidth == 1 || Segment::maxHeight == 1 || cells > maxLength) {
        Segment::maxWidth = length;
        Segment::maxHeight = 1;
        isMatrix = false;
        panels = 0;
        panel.clear();
        resetSegments(true);
        return;
    }
    customMappingSize = static_cast<uint16_t>(cells);
    customMappingTable = new uint16_t[cells];
    std::fill_n(customMappingTable, cells, UINT16_MAX);
    uint16_t pix = 0;
    for (const Panel& p : panel) {
        bool bottomStart = p.options & 1, rightStart = p.options & 2, vertical = p.options & 4,
             serpentine = p.options & 8;
        int h = vertical ? p.height : p.width;
        int v = vertical ? p.width : p.height;
        for (int j = 0; j < v; j++) {
            for (int i = 0; i < h; i++) {
                int y = (vertical ? rightStart : bottomStart) ? v - j - 1 : j;
                int x = (vertical ? bottomStart : rightStart) ? h - i - 1 : i;
                if (serpentine && (j & 1))
                    x = h - x - 1;
                int cx = p.xOffset + (vertical ? y : x);
                int cy = p.yOffset + (vertical ? x : y);
                customMappingTable[cy * Segment::maxWidth + cx] = pix++;
            }
        }
    }
}

void WS2812FX::setPixelColorXY(int x, int y, uint32_t colour) {
    if (!isMatrix)
        return;
    setPixelColor(static_cast<uint16_t>(x + y * Segment::maxWidth), colour);
}

uint32_t WS2812FX::getPixelColorXY(uint16_t x, uint16_t y) {
    return getPixelColor(static_cast<uint16_t>(x + y * Segment::maxWidth));
}

void Segment::setPixelColorXY(int x, int y, uint32_t colour) {
    uint16_t vW = virtualWidth(), vH = virtualHeight();
    if (maxHeight == 1 || x < 0 || y < 0 || x >= vW || y >= vH)
        return;
    if (leds) {
        uint16_t i = static_cast<uint16_t>((y % vH) * vW + (x % vW));
        leds[i] = CRGB(colour);
    }
    uint8_t b = currentBri(getOption(SEG_OPTION_ON) ? opacity : 0);
    if (b == 0 && !getOption(SEG_OPTION_TRANSITIONAL))
        return;
    if (b < 255)
        colour = scaleColour(colour, b);
    if (getOption(SEG_OPTION_REVERSED))
        x = vW - x - 1;
    if (getOption(SEG_OPTION_REVERSED_Y))
        y = vH - y - 1;
    if (getOption(SEG_OPTION_TRANSPOSED))
        std::swap(x, y);
    x *= groupLength();
    y *= groupLength();
    if (x >= width() || y >= height() || grouping == 0)
        return;
    bool mirror = getOption(SEG_OPTION_MIRROR), mirrorY = getOption(SEG_OPTION_MIRROR_Y),
         transposed = getOption(SEG_OPTION_TRANSPOSED);
    WS2812FX* s = strip();
    for (int j = 0; j < grouping; j++) {
        for (int g = 0; g < grouping; g++) {
            uint16_t X = static_cast<uint16_t>(x + g), Y = static_cast<uint16_t>(y + j);
            if (X >= width() || Y >= height())
                continue;
            s->setPixelColorXY(start + X, startY + Y, colour);
            if (mirror) {
                if (transposed)
                    s->setPixelColorXY(start + X, stopY - Y - 1, colour);
                else
                    s->setPixelColorXY(stop - X - 1, startY + Y, colour);
            }
            if (mirrorY) {
                if (transposed)
                    s->setPixelColorXY(stop - X - 1, startY + Y, colour);
                else
                    s->setPixelColorXY(start + X, stopY - Y - 1, colour);
            }
            if (mirror && mirrorY)
                s->setPixelColorXY(stop - X - 1, stopY - Y - 1, colour);
        }
    }
}

uint32_t Segment::getPixelColorXY(uint16_t x, uint16_t y) const {
    uint16_t vW = virtualWidth(), vH = virtualHeight();
    if (leds && vW > 0 && vH > 0) {
        const CRGB& c = leds[static_cast<uint16_t>((y % vH) * vW + (x % vW))];
        return (static_cast<uint32_t>(c.r) << 16) | (c.g << 8) | c.b;
    }
    if (getOption(SEG_OPTION_REVERSED))
        x = vW - x - 1;
    if (getOption(SEG_OPTION_REVERSED_Y))
        y = vH - y - 1;
    if (getOption(SEG_OPTION_TRANSPOSED))
        std::swap(x, y);
    x *= groupLength();
    y *= groupLength();
    if (x >= width() || y >= height())
        return 0;
    return strip()->getPixelColorXY(start + x, startY + y);
}

void Segment::drawArc(uint16_t cx, uint16_t cy, uint16_t radius, uint32_t colour, uint32_t fillColour) {
    float rIn = radius - 0.5f, rOut = radius + 0.5f;
    for (int y = 0; y < virtualHeight(); y++) {
        for (int x = 0; x < virtualWidth(); x++) {
            float d2 = static_cast<float>((x - cx) * (x - cx) + (y - cy) * (y - cy));
            if (d2 >= rIn * rIn && d2 <= rOut * rOut)
                setPixelColorXY(x, y, colour);
            else if (fillColour != 0 && d2 < rIn * rIn)
                setPixelColorXY(x, y, fillColour);
        }
    }
}
