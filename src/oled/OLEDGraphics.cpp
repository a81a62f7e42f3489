/*
 * Breaks shapes, bitmaps and text down into single pixels. Shapes end in drawPixel, often by way
 * of writeLine; it clips to the drawing area, applies the rotation and hands the result to
 * setPanelPixel. Text and numbers go through oled_write, which takes cursor, size, colours, wrap
 * and font from the variables below and moves the cursor on. That state is shared and has no lock,
 * so calls from several threads need ordering from outside.
 */
#include "OLEDGraphics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "SSD1306_OLED.h"

namespace {

int16_t drawWidth = 128;
int16_t drawHeight = 64;
uint8_t rotation = 0;
int16_t cursorX = 0;
int16_t cursorY = 0;
uint8_t textSize = 1;
uint16_t textColour = 0;
uint16_t textBackground = 0;
bool wrap = true;
const GFXfont* font = nullptr;

void drawFastVLine(int16_t x, int16_t y, int16_t h, uint16_t colour) {
    writeLine(x, y, x, y + h - 1, colour);
}

void drawFastHLine(int16_t x, int16_t y, int16_t w, uint16_t colour) {
    writeLine(x, y, x + w - 1, y, colour);
}

void drawSpan(int16_t a, int16_t b, int16_t y, uint16_t colour) {
    if (a > b)
        std::swap(a, b);
    drawFastHLine(a, y, b - a + 1, colour);
}

void square(int16_t x, int16_t y, uint8_t size, uint16_t colour) {
    if (size == 1)
        drawPixel(x, y, colour);
    else
        fillRect(x, y, size, size, colour);
}

void drawBuiltInChar(int16_t x, int16_t y, unsigned char c, uint16_t colour, uint16_t background, uint8_t size) {
    if (x >= drawWidth || y >= drawHeight || x + 6 * size - 1 < 0 || y + 8 * size - 1 < 0)
        return;
    // The table skips one code above 175, so those characters take the next glyph.
    unsigned glyph = c > 175 ? (c + 1) & 0xFF : c;
    for (int col = 0; col < 5; col++) {
        uint8_t line = FONT_5X7[glyph][col];
        for (int row = 0; row < 8; row++, line >>= 1) {
            // Equal colours mean a transparent background: clear bits then leave the frame as it
            // is. Bit 0 is the top row, so the byte shifts right on the way down.
            if (line & 1)
                square(x + col * size, y + row * size, size, colour);
            else if (background != colour)
                square(x + col * size, y + row * size, size, background);
        }
    }
    if (background != colour)
        fillRect(x + 5 * size, y, size, 8 * size, background);
}

// c must lie between font->first and font->last, which oled_write checks before it draws.
void drawFontChar(int16_t x, int16_t y, unsigned char c, uint16_t colour, uint8_t size) {
    const GFXglyph& g = font->glyph[c - font->first];
    const uint8_t* bits = font->bitmap + g.bitmapOffset;
    unsigned bitIndex = 0;
    for (int row = 0; row < g.height; row++) {
        for (int col = 0; col < g.width; col++, bitIndex++) {
            // Rows are not padded to whole bytes, so bitIndex runs on across them: in a glyph 5
            // wide, row 1 starts at bit 5, which is byte 0 with mask 0x04.
            if (!(bits[bitIndex / 8] & (0x80 >> (bitIndex % 8))))
                continue;
            if (size == 1)
                drawPixel(x + g.xOffset + col, y + font->baseline + g.yOffset + row, colour);
            else
                fillRect(x + size * (g.xOffset + col), y + font->baseline + size * (g.yOffset + row), size, size,
                         colour);
        }
    }
}

void newLine(int advance) {
    cursorX = 0;
    cursorY += textSize * advance;
}

int writeText(const std::string& text) {
    int count = 0;
    for (unsigned char c : text)
        count += oled_write(c);
    return count;
}

std::string digits(uint32_t value, uint8_t base) {
    // A base of 0 would divide by zero and a base of 1 would never end, so both become 10.
    if (base < 2)
        base = 10;
    std::string out;
    // Testing at the end makes 0 come out as "0". Digits arrive lowest first and are put at the
    // front: 26 in base 16 gives "A", then "1A".
    do {
        int d = value % base;
        out.insert(out.begin(), (char)(d < 10 ? '0' + d : 'A' + d - 10));
        value /= base;
    } while (value);
    return out;
}

int printSigned(int32_t value, uint8_t base) {
    if (base == 0)
        return oled_write((uint8_t)value);
    // Only base 10 shows a sign; other bases print the two's complement bits, so -1 in base 16 is
    // FFFFFFFF. Widening to 64 bits lets the lowest int32_t be negated without overflow.
    if (base == 10 && value < 0)
        return oled_write('-') + printNumber((uint32_t)(-(int64_t)value), 10);
    return printNumber((uint32_t)value, base);
}

} // namespace

int setRotation(uint8_t r) {
    // Only the low two bits count, so 5 acts as 1. Odd turns swap width and height; until the
    // first call the area is 128 by 64.
    rotation = r & 3;
    bool odd = rotation & 1;
    drawWidth = (int16_t)(odd ? LED_DISPLAY_HEIGHT : LED_DISPLAY_WIDTH);
    drawHeight = (int16_t)(odd ? LED_DISPLAY_WIDTH : LED_DISPLAY_HEIGHT);
    return 0;
}

int drawingAreaPixels() {
    return drawWidth * drawHeight;
}

int drawPixel(int16_t x, int16_t y, uint16_t colour) {
    // Shapes may run past the edges, as each pixel is tested here. A point outside answers -1; an
    // unknown colour answers 0 and draws nothing.
    if (x < 0 || x >= drawWidth || y < 0 || y >= drawHeight)
        return -1;
    if (colour > 2)
        return 0;
    int px = x, py = y;
    if (rotation == 1) {
        px = drawWidth - 1 - y;
        py = x;
    } else if (rotation == 2) {
        px = drawWidth - 1 - x;
        py = drawHeight - 1 - y;
    } else if (rotation == 3) {
        px = y;
        py = drawHeight - 1 - x;
    }
    setPanelPixel(px, py, colour);
    return 0;
}

void writeLine(int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint16_t colour) {
    // Stepping along the longer axis leaves no gaps, so a steep line has its axes swapped here and
    // swapped back for drawPixel.
    bool steep = std::abs(y1 - y0) > std::abs(x1 - x0);
    if (steep) {
        std::swap(x0, y0);
        std::swap(x1, y1);
    }
    if (x0 > x1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    int dx = x1 - x0, dy = std::abs(y1 - y0);
    // err starts at half of dx to centre the steps. From (0,0) to (4,2) it begins at 2 and the
    // pixels are (0,0), (1,0), (2,1), (3,1), (4,2).
    int err = dx / 2;
    int ystep = y0 < y1 ? 1 : -1;
    for (int x = x0, y = y0; x <= x1; x++) {
        if (steep)
            drawPixel((int16_t)y, (int16_t)x, colour);
        else
            drawPixel((int16_t)x, (int16_t)y, colour);
        err -= dy;
        if (err < 0) {
            y += ystep;
            err += dx;
        }
    }
}

void drawLine(int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint16_t colour) {
    if (x0 == x1 && y0 > y1)
        std::swap(y0, y1);
    else if (y0 == y1 && x0 > x1)
        std::swap(x0, x1);
    writeLine(x0, y0, x1, y1, colour);
}

void drawRect(int16_t x, int16_t y, int16_t w, int16_t h, uint16_t colour) {
    drawFastHLine(x, y, w, colour);
    drawFastHLine(x, y + h - 1, w, colour);
    drawFastVLine(x, y, h, colour);
    drawFastVLine(x + w - 1, y, h, colour);
}

void fillRect(int16_t x, int16_t y, int16_t w, int16_t h, uint16_t colour) {
    for (int16_t i = x; i < x + w; i++)
        drawFastVLine(i, y, h, colour);
}

void drawCircle(int16_t x0, int16_t y0, int16_t r, uint16_t colour) {
    // The helper's first step is x = 1, so the four points on the axes are drawn here.
    drawPixel(x0, y0 + r, colour);
    drawPixel(x0, y0 - r, colour);
    drawPixel(x0 + r, y0, colour);
    drawPixel(x0 - r, y0, colour);
    drawCircleHelper(x0, y0, r, 0xF, colour);
}

void drawCircleHelper(int16_t x0, int16_t y0, int16_t r, uint8_t corners, uint16_t colour) {
    // Midpoint circle: once f is no longer negative, the arc has bent inwards and y shrinks by
    // one. With r = 3 the offsets are (1,3), (3,1) and (2,2), mirrored into the corners asked for.
    int f = 1 - r, ddx = 1, ddy = -2 * r, x = 0, y = r;
    while (x < y) {
        if (f >= 0) {
            y--;
            ddy += 2;
            f += ddy;
        }
        x++;
        ddx += 2;
        f += ddx;
        // Corner bits: 1 is top left, 2 top right, 4 bottom right, 8 bottom left.
        if (corners & 0x1) {
            drawPixel(x0 - y, y0 - x, colour);
            drawPixel(x0 - x, y0 - y, colour);
        }
        if (corners & 0x2) {
            drawPixel(x0 + x, y0 - y, colour);
            drawPixel(x0 + y, y0 - x, colour);
        }
        if (corners & 0x4) {
            drawPixel(x0 + x, y0 + y, colour);
            drawPixel(x0 + y, y0 + x, colour);
        }
        if (corners & 0x8) {
            drawPixel(x0 - y, y0 + x, colour);
            drawPixel(x0 - x, y0 + y, colour);
        }
    }
}

void fillCircle(int16_t x0, int16_t y0, int16_t r, uint16_t colour) {
    drawFastVLine(x0, y0 - r, 2 * r + 1, colour);
    fillCircleHelper(x0, y0, r, 3, 0, colour);
}

void fillCircleHelper(int16_t x0, int16_t y0, int16_t r, uint8_t sides, int16_t stretch, uint16_t colour) {
    int f = 1 - r, ddx = 1, ddy = -2 * r, x = 0, y = r, px = x, py = y;
    // stretch lengthens the columns, and the 1 added here counts the centre row. For r = 3 and a
    // stretch of 0, columns 1, 2 and 3 are 7, 5 and 3 pixels high.
    stretch++;
    while (x < y) {
        if (f >= 0) {
            y--;
            ddy += 2;
            f += ddy;
        }
        x++;
        ddx += 2;
        f += ddx;
        // This test and the one on py keep a column from being drawn twice, since a second pass in
        // colour 2 would invert it back.
        if (x < y + 1) {
            if (sides & 1)
                drawFastVLine(x0 + x, y0 - y, 2 * y + stretch, colour);
            if (sides & 2)
                drawFastVLine(x0 - x, y0 - y, 2 * y + stretch, colour);
        }
        if (y != py) {
            if (sides & 1)
                drawFastVLine(x0 + py, y0 - px, 2 * px + stretch, colour);
            if (sides & 2)
                drawFastVLine(x0 - py, y0 - px, 2 * px + stretch, colour);
            py = y;
        }
        px = x;
    }
}

void drawTriangle(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint16_t colour) {
    drawLine(x0, y0, x1, y1, colour);
    drawLine(x1, y1, x2, y2, colour);
    drawLine(x2, y2, x0, y0, colour);
}

void fillTriangle(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint16_t colour) {
    // Three compare-and-swap steps sort the corners so that y0 <= y1 <= y2, which the divisions
    // below rely on.
    if (y0 > y1) {
        std::swap(y0, y1);
        std::swap(x0, x1);
    }
    if (y1 > y2) {
        std::swap(y2, y1);
        std::swap(x2, x1);
    }
    if (y0 > y1) {
        std::swap(y0, y1);
        std::swap(x0, x1);
    }
    if (y0 == y2) {
        int16_t a = std::min({x0, x1, x2}), b = std::max({x0, x1, x2});
        drawSpan(a, b, y0, colour);
        return;
    }
    int dx01 = x1 - x0, dy01 = y1 - y0, dx02 = x2 - x0, dy02 = y2 - y0, dx12 = x2 - x1, dy12 = y2 - y1;
    // Row y1 goes to the loop whose edge has a height. With y1 == y2 the upper loop takes it and
    // the lower one never runs, so dy12 = 0 is not divided by; with y0 == y1 the upper loop is
    // skipped and dy01 is not used.
    int last = y1 == y2 ? y1 : y1 - 1;
    int y = y0;
    for (; y <= last; y++)
        drawSpan((int16_t)(x0 + (y - y0) * dx01 / dy01), (int16_t)(x0 + (y - y0) * dx02 / dy02), (int16_t)y, colour);
    for (; y <= y2; y++)
        drawSpan((int16_t)(x1 + (y - y1) * dx12 / dy12), (int16_t)(x0 + (y - y0) * dx02 / dy02), (int16_t)y, colour);
}

void drawRoundRect(int16_t x, int16_t y, int16_t w, int16_t h, int16_t r, uint16_t colour) {
    drawFastHLine(x + r, y, w - 2 * r, colour);
    drawFastHLine(x + r, y + h - 1, w - 2 * r, colour);
    drawFastVLine(x, y + r, h - 2 * r, colour);
    drawFastVLine(x + w - 1, y + r, h - 2 * r, colour);
    drawCircleHelper(x + r, y + r, r, 1, colour);
    drawCircleHelper(x + w - r - 1, y + r, r, 2, colour);
    drawCircleHelper(x + w - r - 1, y + h - r - 1, r, 4, colour);
    drawCircleHelper(x + r, y + h - r - 1, r, 8, colour);
}

void fillRoundRect(int16_t x, int16_t y, int16_t w, int16_t h, int16_t r, uint16_t colour) {
    fillRect(x + r, y, w - 2 * r, h, colour);
    // The helper adds 1 to stretch, giving h - 2r. For h = 20 and r = 4 that is 12, so a column
    // with offset 3 is 18 high, one row short at the top and at the bottom.
    fillCircleHelper(x + w - r - 1, y + r, r, 1, h - 2 * r - 1, colour);
    fillCircleHelper(x + r, y + r, r, 2, h - 2 * r - 1, colour);
}

void drawBitmap(int16_t x, int16_t y, const uint8_t* bits, int16_t w, int16_t h, uint16_t colour) {
    if (w <= 0 || h <= 0)
        return;
    // Rows start on whole bytes, so w = 10 takes 2 bytes a row. Clear bits leave the frame
    // untouched.
    int rowBytes = (w + 7) / 8;
    for (int j = 0; j < h; j++) {
        for (int i = 0; i < w; i++) {
            if (bits[j * rowBytes + i / 8] & (0x80 >> (i & 7)))
                drawPixel(x + i, y + j, colour);
        }
    }
}

void setCursor(int16_t x, int16_t y) {
    cursorX = x;
    cursorY = y;
}

int16_t getCursorX() {
    return cursorX;
}

int16_t getCursorY() {
    return cursorY;
}

void setTextSize(uint8_t size) {
    textSize = size ? size : 1;
}

void setTextColor(uint16_t colour) {
    textColour = textBackground = colour;
}

void setTextWrap(bool w) {
    wrap = w;
}

uint8_t getRotation() {
    return rotation;
}

void setTextFont(const GFXfont* f) {
    font = f;
}

int getTextWidth(const std::string& text) {
    int widest = 0, width = 0;
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = text[i];
        if (c == '\n') {
            widest = std::max(widest, width);
            width = 0;
        } else if (c == '\r') {
            continue;
        } else if (font) {
            if (c >= font->first && c <= font->last)
                width += font->glyph[c - font->first].xAdvance;
        } else {
            width += 5 * textSize;
            if (c > 175 && i + 1 < text.size())
                i++;
        }
    }
    return std::max(widest, width);
}

void drawChar(int16_t x, int16_t y, unsigned char c, uint16_t colour, uint16_t background, uint8_t size) {
    if (font)
        drawFontChar(x, y, c, colour, size);
    else
        drawBuiltInChar(x, y, c, colour, background, size);
}

int oled_write(uint8_t c) {
    if (c == '\r')
        return 1;
    if (!font) {
        if (c == '\n') {
            newLine(8);
            return 1;
        }
        // In an area 128 wide at size 1, 21 characters reach x = 126; the next would end at 132,
        // so it goes to a new line.
        if (wrap && cursorX + 6 * textSize > drawWidth)
            newLine(8);
        drawChar(cursorX, cursorY, c, textColour, textBackground, textSize);
        cursorX += 6 * textSize;
        return 1;
    }
    if (c == '\n') {
        newLine(font->yAdvance);
        return 1;
    }
    if (c < font->first || c > font->last)
        return 1;
    const GFXglyph& g = font->glyph[c - font->first];
    if (g.width > 0 && g.height > 0) {
        // The wrap test uses the right edge of the glyph's box, not its advance. A glyph without a
        // size skips the test and just moves the cursor.
        if (wrap && cursorX + textSize * (g.xOffset + g.width) > drawWidth)
            newLine(font->yAdvance);
        drawChar(cursorX, cursorY, c, textColour, textBackground, textSize);
    }
    cursorX += textSize * g.xAdvance;
    return 1;
}

int print_str(const std::string& text) {
    return writeText(text);
}

int println() {
    return writeText("\r\n");
}

int print_strln(const std::string& text) {
    return writeText(text) + println();
}

int printNumber(uint32_t value, uint8_t base) {
    return writeText(digits(value, base));
}

int printNumber_UI(uint32_t value, uint8_t base) {
    return printNumber(value, base);
}

int printNumber_UC(uint8_t value, uint8_t base) {
    return printNumber(value, base);
}

int printNumber_UL(uint32_t value, uint8_t base) {
    // Base 0 sends the low byte as a character; printNumber would turn that base into 10.
    return base == 0 ? oled_write((uint8_t)value) : printNumber(value, base);
}

int printNumber_L(int32_t value, uint8_t base) {
    return printSigned(value, base);
}

int printNumber_I(int32_t value, uint8_t base) {
    return printSigned(value, base);
}

int printNumber_UL_ln(uint32_t value, uint8_t base) {
    return printNumber(value, base) + println();
}

int printNumber_UI_ln(uint32_t value, uint8_t base) {
    return printNumber(value, base) + println();
}

int printNumber_UC_ln(uint8_t value, uint8_t base) {
    return printNumber(value, base) + println();
}

int printNumber_L_ln(int32_t value, uint8_t base) {
    return printSigned(value, base) + println();
}

int printNumber_I_ln(int32_t value, uint8_t base) {
    return printSigned(value, base) + println();
}

int printFloat(uint8_t places, double value) {
    // NaN fails the range comparisons below, so it must be caught before the cast to uint32_t.
    if (std::isnan(value))
        return writeText("nan");
    if (std::isinf(value))
        return writeText("inf");
    // The limit leaves room for the rounding, so whole still fits in 32 bits.
    if (value > 4294967040.0 || value < -4294967040.0)
        return writeText("ovf");
    int count = 0;
    if (value < 0.0) {
        count += oled_write('-');
        value = -value;
    }
    // Half a unit of the last place is added so that cutting off the digits rounds: 1.999 with 2
    // places becomes 2.004 and prints as 2.00.
    double rounding = 0.5;
    for (uint8_t i = 0; i < places; i++)
        rounding /= 10.0;
    value += rounding;
    uint32_t whole = (uint32_t)value;
    double rest = value - (double)whole;
    count += printNumber(whole, 10);
    if (places > 0)
        count += oled_write('.');
    for (uint8_t i = 0; i < places; i++) {
        rest *= 10.0;
        int digit = (int)rest;
        count += printNumber((uint32_t)digit, 10);
        rest -= digit;
    }
    return count;
}

int printFloat_ln(uint8_t places, double value) {
    return printFloat(places, value) + println();
}
