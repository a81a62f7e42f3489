// The grid of a matrix strip and the cells of 2D segments.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "colors.h"
#include "fonts.h"

#include "FX_fcn.h"
#include "wled.h"

// Size goes to zero together with the pointer: setPixelColor and getPixelColor look into the table
// just for indices below customMappingSize, so zero sends them straight to the bus. A second call
// is harmless, since deleting null does nothing.
void WS2812FX::clearMappingTable() {
    delete[] customMappingTable;
    customMappingTable = nullptr;
    customMappingSize = 0;
}

void WS2812FX::setUpMatrix() {
    // The old table goes first, even for a strip that is no matrix, so that a strip switched back
    // to 1D does not keep a stale mapping.
    clearMappingTable();
    if (!isMatrix)
        return;
    // The grid is the bounding box of the panels. Two 8 × 8 panels at x offsets 0 and 8 give 16 ×
    // 8.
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
        // Segments may still hold 2D bounds, so they are stretched over the 1D strip that maxWidth
        // and maxHeight now describe.
        resetSegments(true);
        return;
    }
    customMappingSize = cells;
    customMappingTable = new uint16_t[cells];
    // Cells that no panel covers keep UINT16_MAX. No 16-bit length exceeds that value, so the
    // lookup in setPixelColor drops such cells.
    std::fill_n(customMappingTable, cells, UINT16_MAX);
    // The counter runs on from panel to panel, so the order of the panel list must be the order in
    // which the panels are wired.
    uint16_t pix = 0;
    for (const Panel& p : panel) {
        bool bottomStart = p.options & 1, rightStart = p.options & 2, vertical = p.options & 4,
             serpentine = p.options & 8;
        // h counts pixels along one wired line and v counts the lines. For vertical wiring the
        // lines are columns, so the panel's sides swap.
        int h = vertical ? p.height : p.width;
        int v = vertical ? p.width : p.height;
        for (int j = 0; j < v; j++) {
            for (int i = 0; i < h; i++) {
                // Here y is the line and x the place along it, not yet grid axes. That is why the
                // start bits trade places for vertical wiring: the right start then picks the
                // first column and the bottom start the direction within it.
                int y = (vertical ? rightStart : bottomStart) ? v - j - 1 : j;
                int x = (vertical ? bottomStart : rightStart) ? h - i - 1 : i;
                // Odd lines run backwards. A 2 × 2 serpentine panel starting top left gets the
                // table 0, 1, 3, 2.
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
    // The flat cell number still passes through the mapping table in setPixelColor. The caller
    // keeps x below maxWidth, as a larger x would land in a later row.
    setPixelColor(static_cast<uint16_t>(x + y * Segment::maxWidth), colour);
}

uint32_t WS2812FX::getPixelColorXY(uint16_t x, uint16_t y) {
    return getPixelColor(static_cast<uint16_t>(x + y * Segment::maxWidth));
}

// Takes logical cells of the segment, applies opacity, reversal, transposition and grouping in
// that order, and writes the resulting block with its mirror copies. Cells outside the segment are
// dropped, so drawing methods may run over the edge.
void Segment::setPixelColorXY(int x, int y, uint32_t colour) {
    uint16_t vW = virtualWidth(), vH = virtualHeight();
    if (maxHeight == 1 || x < 0 || y < 0 || x >= vW || y >= vH)
        return;
    // The cache takes the colour before opacity is applied. Effects that read a cell back and
    // write it again would otherwise dim it further with every pass.
    if (CRGB* cached = cachedPixel(static_cast<uint16_t>((y % vH) * vW + (x % vW))))
        *cached = CRGB(colour);
    uint8_t b = currentBri(getOption(SEG_OPTION_ON) ? opacity : 0);
    // During a transition a brightness of 0 is still written, so that a segment fading out really
    // ends in black.
    if (b == 0 && !getOption(SEG_OPTION_TRANSITIONAL))
        return;
    if (b < 255)
        colour = scaleColour(colour, b);
    // Reversal uses the logical size, so it has to come before the axes are swapped. With vW 8, x
    // 2 becomes 5.
    if (getOption(SEG_OPTION_REVERSED))
        x = vW - x - 1;
    if (getOption(SEG_OPTION_REVERSED_Y))
        y = vH - y - 1;
    if (getOption(SEG_OPTION_TRANSPOSED))
        std::swap(x, y);
    // From here on x and y are physical offsets within the segment. With a groupLength() of 3 and
    // a grouping of 2, logical x 4 starts at 12 and fills 12 and 13, leaving 14 untouched.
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
            // A group that sticks out over the edge is cut off there rather than dropped whole.
            if (X >= width() || Y >= height())
                continue;
            s->setPixelColorXY(start + X, startY + Y, colour);
            // Mirroring follows the logical axes. In a transposed segment logical x runs down the
            // grid, so the copy is flipped top to bottom instead of left to right.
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
            // With both mirrors on, the two copies above leave the diagonally opposite quarter
            // empty; this fills it.
            if (mirror && mirrorY)
                s->setPixelColorXY(stop - X - 1, stopY - Y - 1, colour);
        }
    }
}

// Reads the first copy of a cell, never its mirror images. With a cache the colour comes back as
// the effect wrote it; without one it comes from the bus, already dimmed by opacity.
uint32_t Segment::getPixelColorXY(uint16_t x, uint16_t y) const {
    uint16_t vW = virtualWidth(), vH = virtualHeight();
    if (leds) {
        // The cached read wraps coordinates round the segment, while the path below gives 0 past
        // the edge. Callers that need the same answer from both keep their coordinates in range.
        const CRGB* c = vW > 0 && vH > 0 ? cachedPixel(static_cast<uint16_t>((y % vH) * vW + (x % vW))) : nullptr;
        return c ? (static_cast<uint32_t>(c->r) << 16) | (c->g << 8) | c->b : 0;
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

// Tests every cell of the segment by its squared distance from the centre, which avoids a square
// root. For radius 2 the ring spans 2.25 to 6.25: offset (2,1) with 5 is on it, (1,1) with 2 is
// inside. A fillColour of 0 means no filling, so black cannot be used to fill.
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

namespace {

int nearestInt(float v) {
    return static_cast<int>(std::lround(v));
}

uint8_t byteOf(uint32_t c, int shift) {
    return static_cast<uint8_t>(c >> shift);
}

uint32_t packRGB(uint32_t r, uint32_t g, uint32_t b) {
    return (r << 16) | (g << 8) | b;
}

uint32_t fromCRGB(const CRGB& c) {
    return packRGB(c.r, c.g, c.b);
}

// R, G and B each as (v × s) >> 8, plus one where both are non-zero when `roundUp`; white dropped.
uint32_t scaledRGB(uint32_t c, uint8_t s, bool roundUp) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        uint32_t v = byteOf(c, shift);
        // 255 × 255 >> 8 is 254, so the extra one reaches 255 at most and cannot carry into the
        // next channel. At scale 128 a channel of 1 stays 1 when rounded up and becomes 0
        // otherwise.
        out |= (((v * s) >> 8) + (roundUp && v && s ? 1 : 0)) << shift;
    }
    return out;
}

} // namespace

// Coordinates past the edge wrap round. An empty segment gives 0, which avoids a division by zero.
uint16_t Segment::XY(uint16_t x, uint16_t y) const {
    uint16_t vW = virtualWidth(), vH = virtualHeight();
    if (vW == 0 || vH == 0)
        return 0;
    return static_cast<uint16_t>((y % vH) * vW + (x % vW));
}

// Coordinates are fractions of the segment, both ends included: 1.0 is the last column or row.
// With antialias the colour is spread over the neighbouring cells and mixed with what they already
// hold.
void Segment::setPixelColorXY(float x, float y, uint32_t colour, bool antialias) {
    if (maxHeight == 1 || x < 0.0f || x > 1.0f || y < 0.0f || y > 1.0f)
        return;
    float fX = x * (virtualWidth() - 1), fY = y * (virtualHeight() - 1);
    if (!antialias) {
        setPixelColorXY(nearestInt(fX), nearestInt(fY), colour);
        return;
    }
    // The offset of 0.49 rather than 0.5 lets a position on a whole cell give the same cell twice:
    // 3.0 gives 3 and 3, while 3.3 gives 3 and 4.
    uint16_t xL = static_cast<uint16_t>(nearestInt(fX - 0.49f)), xR = static_cast<uint16_t>(nearestInt(fX + 0.49f));
    uint16_t yT = static_cast<uint16_t>(nearestInt(fY - 0.49f)), yB = static_cast<uint16_t>(nearestInt(fY + 0.49f));
    float dL = (fX - xL) * (fX - xL), dR = (xR - fX) * (xR - fX);
    float dT = (fY - yT) * (fY - yT), dB = (yB - fY) * (yB - fY);
    uint32_t cXLYT = getPixelColorXY(xL, yT), cXRYT = getPixelColorXY(xR, yT);
    uint32_t cXLYB = getPixelColorXY(xL, yB), cXRYB = getPixelColorXY(xR, yB);
    // The factor is the share of the old colour that stays, so it grows with distance. At 3.3 the
    // squares are 0.09 and 0.49, giving 22 for cell 3 and 124 for cell 4.
    auto factor = [](float d) { return static_cast<uint16_t>(static_cast<uint8_t>(d * 255.0f)); };
    if (xL != xR && yT != yB) {
        setPixelColorXY(xL, yT, color_blend(colour, cXLYT, factor(std::sqrt(dL * dT))));
        setPixelColorXY(xR, yT, color_blend(colour, cXRYT, factor(std::sqrt(dR * dT))));
        setPixelColorXY(xL, yB, color_blend(colour, cXLYB, factor(std::sqrt(dL * dB))));
        setPixelColorXY(xR, yB, color_blend(colour, cXRYB, factor(std::sqrt(dR * dB))));
    } else if (xL != xR) {
        setPixelColorXY(xL, yT, color_blend(colour, cXLYT, factor(dL)));
        setPixelColorXY(xR, yT, color_blend(colour, cXRYT, factor(dR)));
    } else if (yT != yB) {
        // Here xL equals xR, so the mix of left and right names still means one column.
        setPixelColorXY(xR, yT, color_blend(colour, cXLYT, factor(dT)));
        setPixelColorXY(xL, yB, color_blend(colour, cXLYB, factor(dB)));
    } else {
        setPixelColorXY(xL, yT, colour);
    }
}

void Segment::blendPixelColorXY(uint16_t x, uint16_t y, uint32_t colour, uint8_t blend) {
    setPixelColorXY(x, y, color_blend(getPixelColorXY(x, y), colour, blend));
}

// A negative coordinate becomes a large one for the read, but the write still sees the signed
// value and drops the pixel.
void Segment::addPixelColorXY(int x, int y, uint32_t colour) {
    setPixelColorXY(x, y, color_add(getPixelColorXY(static_cast<uint16_t>(x), static_cast<uint16_t>(y)), colour));
}

// Rounds up, so a fade of 255 leaves the colour as it is, and a lit channel does not go out unless
// fade is 0.
void Segment::fadePixelColorXY(uint16_t x, uint16_t y, uint8_t fade) {
    setPixelColorXY(x, y, scaledRGB(getPixelColorXY(x, y), fade, true));
}

// Does not round up, so repeated scaling does reach black. Even a scale of 255 takes one off each
// lit channel.
void Segment::nscale8(uint8_t scale) {
    uint16_t vW = virtualWidth(), vH = virtualHeight();
    for (uint16_t y = 0; y < vH; y++)
        for (uint16_t x = 0; x < vW; x++)
            setPixelColorXY(x, y, scaledRGB(getPixelColorXY(x, y), scale, false));
}

void Segment::blur1d(uint8_t amount) {
    for (uint16_t y = 0; y < virtualHeight(); y++)
        blurRow(y, amount);
}

// Blurs one row, or one column when vertical, with weights that add up to 3 before the division.
// Amount 0 keeps every cell; 255 makes each the plain average of itself and its two neighbours.
// Beyond the ends counts as black, so the ends darken.
void Segment::box_blur(uint16_t line, bool vertical, uint8_t amount) {
    uint16_t vW = virtualWidth(), vH = virtualHeight();
    if (line >= (vertical ? vW : vH))
        return;
    uint16_t count = vertical ? vH : vW;
    float seep = amount / 255.0f, keep = 3.0f - 2.0f * seep;
    auto cell = [&](int j) -> uint32_t {
        if (j < 0 || j >= count)
            return 0;
        return vertical ? getPixelColorXY(line, static_cast<uint16_t>(j))
                        : getPixelColorXY(static_cast<uint16_t>(j), line);
    };
    // Results are collected first, because writing at once would feed blurred cells into their
    // neighbours' sums.
    std::vector<uint32_t> out(count);
    for (int j = 0; j < count; j++) {
        uint32_t cur = cell(j), prev = cell(j - 1), next = cell(j + 1);
        uint32_t c = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            float v = (byteOf(cur, shift) * keep + (byteOf(prev, shift) + byteOf(next, shift)) * seep) / 3.0f;
            c |= static_cast<uint32_t>(static_cast<uint8_t>(v)) << shift;
        }
        out[j] = c;
    }
    for (int j = 0; j < count; j++) {
        if (vertical)
            setPixelColorXY(static_cast<int>(line), j, out[j]);
        else
            setPixelColorXY(j, static_cast<int>(line), out[j]);
    }
}

// A positive delta shifts the picture towards x 0, a negative one away from it. Cells with no
// source keep their old colour: with width 4 and delta 1, cells 0 to 2 take 1 to 3 and cell 3
// stays. A shift by the full width or more changes nothing.
void Segment::moveX(int8_t delta) {
    int vW = virtualWidth(), vH = virtualHeight();
    if (delta == 0)
        return;
    for (int y = 0; y < vH; y++) {
        if (delta > 0) {
            if (vW < 2 || delta >= vW)
                return;
            for (int x = 0; x < vW - 1 && x + delta < vW; x++)
                setPixelColorXY(x, y,
                                getPixelColorXY(static_cast<uint16_t>((x + delta) % vW), static_cast<uint16_t>(y)));
        } else {
            // Runs from the right, so each source cell is read before it is overwritten.
            for (int x = vW - 1; x >= 0 && x + delta >= 0; x--)
                setPixelColorXY(x, y, getPixelColorXY(static_cast<uint16_t>(x + delta), static_cast<uint16_t>(y)));
        }
    }
}

// Works like moveX on columns: a positive delta shifts towards row 0, and the loops again run so
// that sources are read first.
void Segment::moveY(int8_t delta) {
    int vW = virtualWidth(), vH = virtualHeight();
    if (delta == 0)
        return;
    for (int x = 0; x < vW; x++) {
        if (delta > 0) {
            if (vH < 2 || delta >= vH)
                return;
            for (int y = 0; y < vH - 1 && y + delta < vH; y++)
                setPixelColorXY(x, y,
                                getPixelColorXY(static_cast<uint16_t>(x), static_cast<uint16_t>((y + delta) % vH)));
        } else {
            for (int y = vH - 1; y >= 0 && y + delta >= 0; y--)
                setPixelColorXY(x, y, getPixelColorXY(static_cast<uint16_t>(x), static_cast<uint16_t>(y + delta)));
        }
    }
}

// Direction 0 shifts towards lower x, 2 towards lower y, 4 towards higher x and 6 towards higher
// y; odd numbers do both neighbours in turn. Delta should stay within 127, because the cast makes
// larger values negative and so turns the direction round: 200 becomes -56.
void Segment::move(uint8_t direction, uint8_t delta) {
    int8_t d = static_cast<int8_t>(delta);
    if (d == 0)
        return;
    int8_t minus = static_cast<int8_t>(-d);
    switch (direction) {
    case 0:
        moveX(d);
        break;
    case 1:
        moveX(d);
        moveY(d);
        break;
    case 2:
        moveY(d);
        break;
    case 3:
        moveX(minus);
        moveY(d);
        break;
    case 4:
        moveX(minus);
        break;
    case 5:
        moveX(minus);
        moveY(minus);
        break;
    case 6:
        moveY(minus);
        break;
    case 7:
        moveX(d);
        moveY(minus);
        break;
    default:
        break;
    }
}

// Walks one eighth of the circle in whole numbers and reflects each point into the other seven.
// The error e decides whether y steps inward. Radius 2 gives the offsets (0,2) and (1,2) with
// their reflections. Points off the grid are dropped by setPixelColorXY.
void Segment::draw_circle(uint16_t cx, uint16_t cy, uint8_t radius, CRGB colour) {
    uint32_t c = fromCRGB(colour);
    int e = 3 - 2 * radius, x = 0, y = radius;
    while (y >= x) {
        for (int sx : {-1, 1}) {
            for (int sy : {-1, 1}) {
                setPixelColorXY(cx + sx * x, cy + sy * y, c);
                setPixelColorXY(cx + sx * y, cy + sy * x, c);
            }
        }
        x++;
        if (e > 0) {
            y--;
            e += 4 * (x - y) + 10;
        } else {
            e += 4 * x + 6;
        }
    }
}

void Segment::fill_circle(uint16_t cx, uint16_t cy, uint8_t radius, CRGB colour) {
    uint32_t c = fromCRGB(colour);
    int vW = virtualWidth(), vH = virtualHeight(), r = radius;
    for (int dy = -r; dy <= r; dy++) {
        for (int dx = -r; dx <= r; dx++) {
            int x = cx + dx, y = cy + dy;
            if (dx * dx + dy * dy <= r * r && x >= 0 && x < vW && y >= 0 && y < vH)
                setPixelColorXY(x, y, c);
        }
    }
}

void Segment::drawLine(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1, uint32_t colour) {
    uint16_t vW = virtualWidth(), vH = virtualHeight();
    // A line with one end outside is not clipped but left out entirely.
    if (x0 >= vW || x1 >= vW || y0 >= vH || y1 >= vH)
        return;
    int x = x0, y = y0;
    int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = (dx > dy ? dx : -dy) / 2;
    for (;;) {
        setPixelColorXY(x, y, colour);
        if (x == x1 && y == y1)
            break;
        // Both tests need the error from before this step, so that one pass can move in x and y
        // together. From (0,0) to (3,1) the cells are (0,0), (1,0), (2,1) and (3,1).
        int e = err;
        if (e > -dx) {
            err -= dy;
            x += sx;
        }
        if (e < dy) {
            err += dx;
            y += sy;
        }
    }
}

void Segment::drawCharacter(unsigned char ch, int16_t x, int16_t y, uint8_t w, uint8_t h, uint32_t colour,
                            uint32_t colour2) {
    if (ch < 32 || ch > 126)
        return;
    const uint8_t* font = fontFor(w, h);
    if (!font)
        return;
    // A second colour of 0 stands for no gradient, so a glyph cannot shade into black.
    if (colour2 == 0)
        colour2 = colour;
    CRGBPalette16 gradient;
    fill_gradient_RGB(gradient.entries, 16, CRGB(colour), CRGB(colour2));
    // Glyphs are stored from the space character on, h bytes apiece, one byte per row.
    const uint8_t* glyph = font + (ch - 32) * h;
    int vH = virtualHeight();
    for (int i = 0; i < h; i++) {
        int row = y + i;
        if (row < 0)
            continue;
        if (row >= vH)
            break;
        // NOBLEND picks one of the 16 entries by the upper four bits. With h 8 the top row has
        // index 31, entry 1, and the bottom row 255, entry 15.
        uint32_t c = fromCRGB(ColorFromPalette(gradient, static_cast<uint8_t>((i + 1) * 255 / h), 255, NOBLEND));
        for (int j = 0; j < w; j++) {
            // A row's pixels sit in the upper w bits of its byte, leftmost in bit 7. For w 5, j 0
            // tests bit 3 and draws the right column, and j 4 tests bit 7 and draws the left one.
            if ((glyph[i] >> (j + 8 - w)) & 1)
                setPixelColorXY(x + w - 1 - j, row, c);
        }
    }
}

// Coordinates carry 8 fractional bits. The colour is shared among the four cells around the point
// by weights out of 256: x 384 with y 0 gives 127 to column 1 and 128 to column 2, and nothing to
// the row below.
void Segment::wu_pixel(uint32_t x, uint32_t y, CRGB colour) {
    uint8_t xx = x & 255, yy = y & 255, ix = 255 - xx, iy = 255 - yy;
    uint8_t wu[4] = {static_cast<uint8_t>((ix * iy + ix + iy) >> 8), static_cast<uint8_t>((xx * iy + xx + iy) >> 8),
                     static_cast<uint8_t>((ix * yy + ix + yy) >> 8), static_cast<uint8_t>((xx * yy + xx + yy) >> 8)};
    for (int k = 0; k < 4; k++) {
        int cx = static_cast<int>((x >> 8) + (k & 1)), cy = static_cast<int>((y >> 8) + (k >> 1));
        uint32_t old = getPixelColorXY(static_cast<uint16_t>(cx), static_cast<uint16_t>(cy));
        uint32_t out = 0;
        // Adds to what is there and stops at 255, so a bright channel cannot spill into the next.
        for (int shift = 16, idx = 0; shift >= 0; shift -= 8, idx++)
            out |= static_cast<uint32_t>(std::min(255, byteOf(old, shift) + ((colour[idx] * wu[k]) >> 8))) << shift;
        setPixelColorXY(cx, cy, out);
    }
}
