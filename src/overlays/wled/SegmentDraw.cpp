// Mapping a segment's virtual pixels onto the strip, and the drawing operations effects use.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "FX_fcn.h"
#include "colors.h"
#include "wled.h"

namespace {

// Turns a segment's virtual pixel numbers into strip pixels and builds the fill, fade, blur and
// blend operations on that. A pixel index carries a strip number k in its upper 16 bits and a
// position in its lower 16; setPixelColor and getPixelColor split it and branch on the segment's
// shape. In a 2D segment draw2D and read2D turn a position into cells; in a 1D one drawPhysical
// applies grouping, reversal, mirroring and offset. The bounds come from virtualLength and
// nrOfVStrips, so a change to one expansion mode must be made in these functions together.
constexpr double degreesToRadians = 0.017453277777777776;

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
int nearest(double v) {
    return static_cast<int>(std::round(v));
}

// The cast keeps only the low 8 bits, so the channels above need no masking.
uint8_t channel(uint32_t c, int shift) {
    return static_cast<uint8_t>(c >> shift);
}

uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) {
    return (r << 16) | (g << 8) | b;
}

// Packs a strip number and a position the way setPixelColor(int) unpacks them: position 5 on strip
// 2 gives 2 * 65536 + 5 = 131077. The mask stops a negative position from overwriting the strip
// number.
int withStrip(int position, int k) {
    return static_cast<int>((static_cast<uint32_t>(k) << 16) | (static_cast<uint32_t>(position) & 0xFFFF));
}

// Each R, G, B channel of two colours added, capped at 255; white dropped.
uint32_t addCapped(uint32_t a, uint32_t b) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8)
        out |= std::min<uint32_t>(255, channel(a, shift) + channel(b, shift)) << shift;
    return out;
}

// White is masked off before scaling, so the result has only red, green and blue.
uint32_t scaleRGB(uint32_t c, uint8_t s) {
    return scaleColour(c & 0xFFFFFF, s);
}

// Visits every pixel of the segment once: cells of a 2D segment, else the virtual strip. (A one-pixel-wide segment
// on a matrix has as many virtual rows as pixels, but its strip covers them all in one row.)
template <typename Visit> void eachPixel(Segment& seg, Visit visit) {
    // A 2D segment is addressed by cell, which bypasses the 1D expansion modes; through them one
    // index could paint many cells. A size of 0 makes no visits.
    bool twoD = seg.is2D();
    uint16_t columns = twoD ? seg.virtualWidth() : seg.virtualLength();
    uint16_t rows = twoD ? seg.virtualHeight() : 1;
    for (uint16_t y = 0; y < rows; y++) {
        for (uint16_t x = 0; x < columns; x++) {
            if (twoD)
                seg.setPixelColorXY(x, y, visit(seg.getPixelColorXY(x, y)));
            else
                seg.setPixelColor(x, visit(seg.getPixelColor(x)));
        }
    }
}

// Each pixel gives part of itself to its neighbours along one line.
template <typename Read, typename Write> void blurLine(uint16_t count, uint8_t amount, Read read, Write write) {
    // With amount 128, keep is 127 and seep 64, so a lone channel of 200 among black ones keeps 99
    // and gives 50 to each side.
    uint8_t keep = static_cast<uint8_t>(255 - amount), seep = amount >> 1;
    uint32_t carry = 0;
    for (uint16_t i = 0; i < count; i++) {
        // Pixel i is read before anything is written to it, so its share comes from its unblurred
        // colour; only pixels i - 1 and below have changed so far.
        uint32_t cur = read(i);
        uint32_t part = scaleRGB(cur, seep);
        cur = addCapped(scaleRGB(cur, keep), carry);
        if (i > 0)
            write(i - 1, addCapped(read(i - 1), part));
        // Written before the next round, which reads this pixel back to add its right neighbour's
        // share.
        write(i, cur);
        carry = part;
    }
}

} // namespace

// Scales the four channels, white included, by b / 256: 200 at 128 gives 100. Even b = 255 is not
// neutral, as 255 * 255 >> 8 is 254, so callers that want full brightness must skip the call.
uint32_t scaleColour(uint32_t colour, uint8_t b) {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= ((channel(colour, shift) * b) >> 8) << shift;
    return out;
}

// Groups are rounded up so that a partial last group still counts: 10 pixels in groups of 3 give 4
// columns, and mirroring halves that, again rounded up, to 2. Transposing swaps which physical
// side is measured.
uint16_t Segment::virtualWidth() const {
    uint16_t w = getOption(SEG_OPTION_TRANSPOSED) ? height() : width();
    uint16_t v = static_cast<uint16_t>((w + groupLength() - 1) / groupLength());
    return getOption(SEG_OPTION_MIRROR) ? static_cast<uint16_t>((v + 1) / 2) : v;
}

// Same rounding as virtualWidth, but on the other side and with its own mirror option.
uint16_t Segment::virtualHeight() const {
    uint16_t h = getOption(SEG_OPTION_TRANSPOSED) ? width() : height();
    uint16_t v = static_cast<uint16_t>((h + groupLength() - 1) / groupLength());
    return getOption(SEG_OPTION_MIRROR_Y) ? static_cast<uint16_t>((v + 1) / 2) : v;
}

// The number of positions an effect may draw on, which setPixelColor uses as its bound. For a 2D
// segment it follows the expansion mode: a bar counts rows, while arcs, corners and circles count
// along the longer side.
uint16_t Segment::virtualLength() const {
    if (!is2D()) {
        // Asked for every pixel drawn: most segments are not grouped, and those need no division.
        uint32_t n = static_cast<uint32_t>(width()) * height();
        if (groupLength() > 1)
            n = (n + groupLength() - 1) / groupLength();
        // Only half is addressed, since drawPhysical writes the other half; an odd length keeps
        // its middle pixel, so 9 gives 5.
        if (getOption(SEG_OPTION_MIRROR))
            n = (n + 1) / 2;
        return static_cast<uint16_t>(n);
    }
    uint32_t vW = virtualWidth(), vH = virtualHeight();
    switch (map1D2D()) {
    case M12_pBar:
        return static_cast<uint16_t>(vH);
    case M12_pArc:
    case M12_pCorner:
    case M12_sCircle:
        return static_cast<uint16_t>(std::max(vW, vH));
    case M12_jMap:
        return jMap ? 0 : static_cast<uint16_t>(vW * vH);
    case M12_sBlock:
        // With several strips a position walks round a square in four sides, so 16x16 gives 64;
        // otherwise it is the distance of a square from the centre, which gives 8.
        return static_cast<uint16_t>(nrOfVStrips() > 1 ? 4 * std::max(vW, vH) : std::max(vW, vH) / 2);
    default:
        return static_cast<uint16_t>(vW * vH);
    }
}

// How many separate strips an effect can run side by side. A 16x16 segment has 16 for bars, 32 / 6
// = 5 for circles and 32 / 8 = 4 for blocks. Circles and blocks give 0 on very small segments,
// which callers must handle before dividing.
uint16_t Segment::nrOfVStrips() const {
    if (!is2D())
        return 1;
    uint16_t vW = virtualWidth(), vH = virtualHeight();
    switch (map1D2D()) {
    case M12_pBar:
        return vW;
    case M12_sCircle:
        return static_cast<uint16_t>((vW + vH) / 6);
    case M12_sBlock:
        return static_cast<uint16_t>((vW + vH) / 8);
    default:
        return 1;
    }
}

// The cell of ring k of the circle expansion. Outside a render pass the strip has no virtual length to divide the
// circle by, and a segment too small for rings has none: no cell then.
bool Segment::circlePoint(uint16_t p, int k, int& x, int& y) const {
    uint16_t length = strip()->virtualSegmentLength;
    uint16_t strips = nrOfVStrips();
    if (length == 0 || strips == 0)
        return false;
    uint16_t vW = virtualWidth(), vH = virtualHeight();
    // The integer division gives whole degrees. On 16x16 with a length of 16, p = 4 is 90 degrees;
    // for k = 1 the radius is 16 * 2 / 5 = 6, so the cell is (14, 8).
    double angle = (p * 360 / length) * degreesToRadians;
    double r = vW * (k + 1) / strips;
    x = nearest(std::sin(angle) * r) + vW / 2;
    y = nearest(std::cos(angle) * r) + vH / 2;
    return true;
}

// The point of square k of the block expansion; none while the square walk has no length (outside a pass).
bool Segment::blockPoint(uint16_t p, int k, uint16_t& x, uint16_t& y) const {
    if (strip()->virtualSegmentLength / 4 == 0)
        return false;
    // Half the side grows by 2 for each strip, so k = 1 gives s = 4.
    xyFromBlock(x, y, p, virtualWidth(), virtualHeight(), static_cast<uint16_t>(2 * (k + 1)));
    return true;
}

// Walks a square around the centre: top edge to the right, right edge down, bottom edge to the
// left, left edge up. On 16x16 with L = 64 and s = 4, i = 0 is (3, 3), i = 8 is (7, 3) and i = 24
// is (12, 7). When L is below 4 or i is beyond L, x and y stay as they were, so callers set them
// first.
void xyFromBlock(uint16_t& x, uint16_t& y, uint16_t i, uint16_t vW, uint16_t vH, uint16_t s) {
    uint16_t L = strip()->virtualSegmentLength;
    uint16_t q = L / 4;
    if (q == 0)
        return;
    auto part = [q](int from) { return static_cast<float>(static_cast<double>(from) / q); };
    // Truncated toward zero, then kept to 16 bits: a point left of or above the segment wraps out of it.
    auto to16 = [](float v) { return static_cast<uint16_t>(static_cast<int32_t>(v)); };
    int cx = vW / 2, cy = vH / 2;
    if (i <= L * 0.25) {
        x = to16(cx - s - 1 + 2 * s * part(i));
        y = static_cast<uint16_t>(cy - s - 1);
    } else if (i <= L * 0.5) {
        x = static_cast<uint16_t>(cx + s);
        y = to16(cy - s - 1 + 2 * s * part(i - q));
    } else if (i <= L * 0.75) {
        x = to16(cx + s - 2 * s * part(i - 2 * q));
        y = static_cast<uint16_t>(cy + s);
    } else if (i <= L) {
        x = static_cast<uint16_t>(cx - s - 1);
        y = to16(cy + s - 2 * s * part(i - 3 * q));
    }
}

// Expects p below virtualLength(), as setPixelColor has checked. A k of 1 or more draws on one
// strip only; 0 or less paints the whole shape for that position.
void Segment::draw2D(uint16_t p, int k, uint32_t colour) {
    int vW = virtualWidth(), vH = virtualHeight();
    switch (map1D2D()) {
    case M12_Pixels:
        // Row by row: on a width of 16, p = 35 is cell (3, 2).
        setPixelColorXY(p % vW, p / vW, colour);
        break;
    case M12_pBar:
        if (k >= 1) {
            // Strips count from 1 here, so k = 1 is column 0, and vH - p - 1 puts position 0 on
            // the bottom row.
            setPixelColorXY(k - 1, vH - p - 1, colour);
        } else {
            for (int x = 0; x < vW; x++)
                setPixelColorXY(x, vH - p - 1, colour);
        }
        break;
    case M12_pArc:
        // Position 0 is handled apart because the step below divides by p.
        if (p == 0) {
            setPixelColorXY(0, 0, colour);
        } else {
            // Each step moves about 0.55 cells along the quarter circle (1.57 / 2.85), short
            // enough to leave no gaps. The half step of slack in the loop lets the far axis be
            // reached despite rounding; the overshoot is under 0.3 cells and rounds back onto the
            // axis.
            double step = (std::numbers::pi / 2) / (2.85 * p);
            for (double angle = 0; angle <= std::numbers::pi / 2 + step / 2; angle += step)
                setPixelColorXY(nearest(std::sin(angle) * p), nearest(std::cos(angle) * p), colour);
        }
        break;
    case M12_pCorner:
        for (int x = 0; x <= p; x++)
            setPixelColorXY(x, p, colour);
        // Stops before y = p, since the row above already painted that corner.
        for (int y = 0; y < p; y++)
            setPixelColorXY(p, y, colour);
        break;
    case M12_sCircle:
        if (k >= 1) {
            int x, y;
            if (circlePoint(p, k, x, y))
                setPixelColorXY(x, y, colour);
        } else {
            // Halving p makes neighbouring positions share a radius: 6 and 7 both draw radius 3.
            drawArc(static_cast<uint16_t>(vW / 2), static_cast<uint16_t>(vH / 2), p / 2, colour);
        }
        break;
    case M12_sBlock:
        if (k >= 1) {
            uint16_t x = 0, y = 0;
            if (blockPoint(p, k, x, y))
                setPixelColorXY(x, y, colour);
        } else {
            // Square outline at distance p from the centre. On 16x16, p = 0 is the four cells from
            // (7, 7) to (8, 8) and p = 1 spans 6 to 9. The second loop leaves out the corners,
            // already drawn here.
            for (int x = vW / 2 - p - 1; x <= vW / 2 + p; x++) {
                setPixelColorXY(x, vH / 2 - p - 1, colour);
                setPixelColorXY(x, vH / 2 + p, colour);
            }
            for (int y = vH / 2 - p; y <= vH / 2 + p - 1; y++) {
                setPixelColorXY(vW / 2 - p - 1, y, colour);
                setPixelColorXY(vW / 2 + p, y, colour);
            }
        }
        break;
    default: // jMap and the unused mode draw nothing
        break;
    }
}

// Reads one cell to stand for a position that draw2D may have painted over many cells.
uint32_t Segment::read2D(uint16_t p, int k) const {
    int vW = virtualWidth(), vH = virtualHeight();
    auto cell = [this](int x, int y) { return getPixelColorXY(static_cast<uint16_t>(x), static_cast<uint16_t>(y)); };
    switch (map1D2D()) {
    case M12_Pixels:
        return cell(p % vW, p / vW);
    case M12_pBar:
        return cell(k >= 1 ? k - 1 : 0, vH - p - 1);
    case M12_sCircle:
        if (k >= 1) {
            int x, y;
            return circlePoint(p, k, x, y) ? cell(x, y) : 0;
        }
        [[fallthrough]];
    case M12_pArc:
    case M12_pCorner:
        // Arc and corner p both cross the axes at distance p, so a cell on an edge is enough. The
        // longer edge is used because p can run up to the longer side.
        return vH < vW ? cell(p, 0) : cell(0, p);
    case M12_sBlock:
        if (k >= 1) {
            uint16_t x = 0, y = 0;
            return blockPoint(p, k, x, y) ? cell(x, y) : 0;
        }
        return cell(vW / 2, vH / 2 - p - 1);
    default:
        return 0;
    }
}

void Segment::setPixelColor(int index, uint32_t colour) {
    uint16_t p = static_cast<uint16_t>(index & 0xFFFF);
    // The shift keeps the sign. Index -1 splits into position 65535, which no virtual length
    // exceeds, so it is dropped below.
    int k = index >> 16;
    if (p >= virtualLength())
        return;
    if (is2D()) {
        draw2D(p, k, colour);
        return;
    }
    // A one-dimensional segment that starts within the matrix area is drawn by cell, along
    // whichever of its sides is longer than 1.
    if (maxHeight > 1 && start < static_cast<uint32_t>(maxWidth) * maxHeight) {
        setPixelColorXY(virtualWidth() > 1 ? p : 0, virtualHeight() > 1 ? p : 0, colour);
        return;
    }
    // The cache takes the colour before brightness is applied. As getPixelColor reads it back,
    // effects that fade or blend their own output are not dimmed twice.
    if (CRGB* cached = cachedPixel(p))
        *cached = CRGB(colour);
    uint8_t b = currentBri(getOption(SEG_OPTION_ON) ? opacity : 0);
    // While a transition runs, brightness 0 still goes through and writes black.
    if (b == 0 && !getOption(SEG_OPTION_TRANSITIONAL))
        return;
    // Skipping 255 matters, because scaleColour would lower a full channel to 254.
    if (b != 255)
        colour = scaleColour(colour, b);
    drawPhysical(p, colour);
}

// Writes one virtual pixel as its group of physical pixels. With length 10 and no grouping,
// reversed position 0 starts at pixel 9; reversed and mirrored it starts at 4, with its twin at 5,
// so the pattern grows from the middle.
void Segment::drawPhysical(uint16_t p, uint32_t colour) {
    WS2812FX* s = strip();
    int len = width() * height();
    bool reversed = getOption(SEG_OPTION_REVERSED), mirror = getOption(SEG_OPTION_MIRROR);
    int i = p * groupLength();
    if (reversed)
        i = mirror ? (len - 1) / 2 - i : (len - 1) - i;
    i += start;
    for (int j = 0; j < grouping; j++) {
        // Members of a partial group past either end are skipped. A value below 0 wraps to a large
        // 16-bit number and fails the same test.
        uint16_t n = static_cast<uint16_t>(reversed ? i - j : i + j);
        if (n < start || n >= stop)
            continue;
        if (mirror) {
            // Computed before n is shifted, because the formula adds the offset itself. With start
            // 0, length 10 and offset 3, n = 8 mirrors to 1 and lands on 4.
            uint16_t m = static_cast<uint16_t>(stop + offset - 1 + start - n);
            if (m >= stop)
                m = static_cast<uint16_t>(m - len);
            s->setPixelColor(m, colour);
        }
        n = static_cast<uint16_t>(n + offset);
        // The offset rotates the segment within itself: pixel 8 with offset 3 becomes 11, then 1.
        // One subtraction is enough for offsets up to the segment length.
        if (n >= stop)
            n = static_cast<uint16_t>(n - len);
        s->setPixelColor(n, colour);
    }
}

// Takes a fraction of the strip instead of a pixel number: tens of the whole part choose the strip
// and the fraction gives the place. On a length of 11, 20.5 is strip 2, pixel 5.
void Segment::setPixelColor(float position, uint32_t colour, bool antialias) {
    float number = std::floor(position / 10);
    float f = position - std::floor(position);
    // The strip number has 16 bits in a pixel index; a position beyond them has no pixel.
    if (!(f >= 0.0f && f <= 1.0f) || !(number >= INT16_MIN && number <= INT16_MAX))
        return;
    int k = static_cast<int>(number);
    uint16_t length = virtualLength();
    if (length == 0)
        return;
    float fC = f * (length - 1);
    if (!antialias) {
        setPixelColor(withStrip(nearest(fC), k), colour);
        return;
    }
    // Offsets just under a half give the same pixel twice when fC is close to a whole number. For
    // fC = 5.3 they give 5 and 6, with distances 0.3 and 0.7; squared, these keep 22 and 124 parts
    // in 255 of the old colours.
    int iL = withStrip(nearest(fC - 0.49f), k), iR = withStrip(nearest(fC + 0.49f), k);
    if (iL == iR) {
        setPixelColor(iL, colour);
        return;
    }
    float dL = fC - static_cast<float>(iL & 0xFFFF), dR = static_cast<float>(iR & 0xFFFF) - fC;
    uint32_t oldL = getPixelColor(iL), oldR = getPixelColor(iR);
    setPixelColor(iL, color_blend(colour, oldL, static_cast<uint8_t>(dL * dL * 255)));
    setPixelColor(iR, color_blend(colour, oldR, static_cast<uint8_t>(dR * dR * 255)));
}

// A position beyond the cache reads as black. Without a cache the strip is asked, and it was given
// colours already scaled by brightness.
uint32_t Segment::getPixelColor(int index) const {
    uint16_t p = static_cast<uint16_t>(index & 0xFFFF);
    int k = index >> 16;
    if (is2D())
        return read2D(p, k);
    if (leds) {
        const CRGB* cached = cachedPixel(p);
        return cached ? rgb(cached->r, cached->g, cached->b) : 0;
    }
    if (getOption(SEG_OPTION_REVERSED))
        p = static_cast<uint16_t>(virtualLength() - p - 1);
    // Follows the first pixel of the group, with the same wrap as drawPhysical; reversal is done
    // beforehand on the virtual position.
    int i = start + p * groupLength() + offset;
    if (i >= stop)
        i -= width() * height();
    return strip()->getPixelColor(static_cast<uint16_t>(i));
}

void Segment::fill(uint32_t colour) {
    eachPixel(*this, [colour](uint32_t) { return colour; });
}

// Moves each channel toward the second segment colour. At rate 155 the divisor is 50 + 1.1, so 200
// heading for 0 changes by -3 - 1 and becomes 196.
void Segment::fade_out(uint8_t rate) {
    uint32_t target = colors[1];
    float divisor = ((255 - rate) >> 1) + 1.1f;
    eachPixel(*this, [target, divisor](uint32_t current) {
        uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            int c = channel(current, shift), t = channel(target, shift);
            int delta = static_cast<int>((t - c) / divisor);
            // The extra 1 lets small differences reach the target, where truncation alone would
            // stall. It cannot overshoot, because the divisor is at least 1.1.
            if (t != c)
                delta += t > c ? 1 : -1;
            out |= static_cast<uint32_t>(static_cast<uint8_t>(c + delta)) << shift;
        }
        return out;
    });
}

// Clears white. Even amount 0 takes 1 off each lit channel, since it scales by 255 / 256 and
// truncates.
void Segment::fadeToBlackBy(uint8_t amount) {
    uint8_t keep = static_cast<uint8_t>(255 - amount);
    eachPixel(*this, [keep](uint32_t current) { return scaleRGB(current, keep); });
}

void Segment::blur(uint8_t amount) {
    if (!is2D()) {
        blurLine(
            virtualLength(), amount, [this](uint16_t i) { return getPixelColor(i); },
            [this](uint16_t i, uint32_t c) { setPixelColor(i, c); });
        return;
    }
    // Columns run over the result of the rows, so colour also reaches diagonal neighbours.
    uint16_t vW = virtualWidth(), vH = virtualHeight();
    for (uint16_t y = 0; y < vH; y++)
        blurLine(
            vW, amount, [this, y](uint16_t x) { return getPixelColorXY(x, y); },
            [this, y](uint16_t x, uint32_t c) { setPixelColorXY(x, y, c); });
    for (uint16_t x = 0; x < vW; x++)
        blurLine(
            vH, amount, [this, x](uint16_t y) { return getPixelColorXY(x, y); },
            [this, x](uint16_t y, uint32_t c) { setPixelColorXY(x, y, c); });
}

void Segment::blurRow(uint16_t row, uint8_t amount) {
    uint16_t vW = virtualWidth();
    // A row outside the segment is ignored, so callers may pass one past the edge.
    if (row >= virtualHeight() || vW == 0)
        return;
    blurLine(
        vW, amount, [this, row](uint16_t x) { return getPixelColorXY(x, row); },
        [this, row](uint16_t x, uint32_t c) { setPixelColorXY(x, row, c); });
}

void Segment::blurCol(uint16_t column, uint8_t amount) {
    uint16_t vH = virtualHeight();
    if (column >= virtualWidth() || vH == 0)
        return;
    blurLine(
        vH, amount, [this, column](uint16_t y) { return getPixelColorXY(column, y); },
        [this, column](uint16_t y, uint32_t c) { setPixelColorXY(column, y, c); });
}

void Segment::blendPixelColor(int index, uint32_t colour, uint8_t blend) {
    setPixelColor(index, color_blend(getPixelColor(index), colour, blend));
}

void Segment::addPixelColor(int index, uint32_t colour) {
    setPixelColor(index, color_add(getPixelColor(index), colour));
}

// Here fade is the share kept, not removed. A lit channel stays at 1 or more unless fade is 0, and
// 255 leaves it unchanged; 200 at 128 becomes 101. White is cleared.
void Segment::fadePixelColor(uint16_t index, uint8_t fade) {
    uint32_t c = getPixelColor(index), out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        uint32_t v = channel(c, shift);
        out |= (((v * fade) >> 8) + (v && fade ? 1 : 0)) << shift;
    }
    setPixelColor(index, out);
}

// With palette 0 it blends through three ramps of 85 steps: position 0 is red, 85 green, 170 blue
// and 255 red again. Other palettes are looked up instead.
uint32_t Segment::color_wheel(uint8_t position) {
    if (palette != 0)
        return color_from_palette(position, false, true, 0);
    uint32_t q = 255 - position;
    if (q < 85)
        return rgb(255 - q * 3, 0, q * 3);
    if (q < 170) {
        q -= 85;
        return rgb(0, q * 3, 255 - q * 3);
    }
    q -= 170;
    return rgb(q * 3, 255 - q * 3, 0);
}

// Redraws until the value is at least 42 away round the wheel. From position 10, 250 is 240 away
// one way but 15 the other, so it is rejected; from 0, values 42 to 213 pass.
uint8_t Segment::get_random_wheel_index(uint8_t position) const {
    while (true) {
        uint8_t r = random8();
        int d = std::abs(position - r);
        if (std::min(d, 255 - d) >= 42)
            return r;
    }
}
