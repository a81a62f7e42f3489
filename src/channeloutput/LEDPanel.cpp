/*
 * Draws test images and numbers straight into the channel data of one panel. All drawing uses the
 * panel's native rows and columns and ends in setByte, which clips to the panel and finds the
 * channel through pixelMap. The drawing methods rely on that clipping and overwrite each other's
 * pixels, so their order decides what is seen.
 */
#include "channeloutput/LEDPanel.h"

#include <algorithm>

namespace {

// The 3 × 5 font, top row first; bit 2 is the left column.
constexpr unsigned char DIGITS[10][5] = {
    {7, 5, 5, 5, 7}, {4, 4, 4, 4, 4}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

// Test image colours as bytes 0, 1, 2, by cycle step k (0, 1, 2).
constexpr unsigned char EDGE_ROW[3][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}};
constexpr unsigned char FIRST_COLUMN[3][3] = {{0, 255, 0}, {255, 0, 0}, {0, 0, 255}};
constexpr unsigned char LAST_COLUMN[3][3] = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}};
constexpr unsigned char BLACK[3] = {0, 0, 0};
constexpr unsigned char WHITE[3] = {255, 255, 255};

} // namespace

// Sideways orientations swap the sides, so a panel with width 16 and height 32 turned 'R' or 'L'
// is natively 32 wide.
int LEDPanel::nativeWidth() const {
    return orientation == 'R' || orientation == 'L' ? height : width;
}

int LEDPanel::nativeHeight() const {
    return orientation == 'R' || orientation == 'L' ? width : height;
}

void LEDPanel::setByte(unsigned char* channelData, int row, int column, int byte, unsigned char value) const {
    if (row < 0 || row >= nativeHeight() || column < 0 || column >= nativeWidth())
        return;
    // The map holds three entries per pixel, row by row. On a panel 32 wide, row 1, column 2
    // starts at entry (32 + 2) * 3 = 102.
    channelData[pixelMap[(row * nativeWidth() + column) * 3 + byte]] = value;
}

void LEDPanel::setPixel(unsigned char* channelData, int row, int column, const unsigned char (&bytes)[3]) const {
    for (int k = 0; k < 3; k++)
        setByte(channelData, row, column, k, bytes[k]);
}

void LEDPanel::drawTestPattern(unsigned char* channelData, int cycleNum, int) const {
    int nw = nativeWidth();
    int half = nativeHeight() / 2;
    if (half < 1)
        return;
    int k = cycleNum % 3;
    // The remainder of a negative number is negative or zero in C++, and a negative index would
    // miss the colour tables.
    if (k < 0)
        k = 2;
    // Works with an even number of rows: a height of 17 gives half = 8 and lastRow = 15, leaving
    // row 16 untouched.
    int lastRow = 2 * half - 1;
    for (int r = 0; r <= lastRow; r++) {
        for (int c = 0; c < nw; c++) {
            if (r == 0 || r == lastRow)
                setPixel(channelData, r, c, EDGE_ROW[k]);
            else if (c == 0)
                setPixel(channelData, r, c, FIRST_COLUMN[k]);
            else if (c == nw - 1)
                setPixel(channelData, r, c, LAST_COLUMN[k]);
            else
                setPixel(channelData, r, c, BLACK);
        }
    }
    // Two strokes of two pixels per row form an arrow head. With 16 rows, the upper one runs from
    // columns 0 and 1 in row 0 to 14 and 15 in row 7, and the lower one returns from 15 and 14 in
    // row 8. Each sets only two of the three bytes and keeps the third from the background.
    for (int i = 0; i < half; i++) {
        for (int c : {2 * i, 2 * i + 1}) {
            setByte(channelData, i, c, 0, 255);
            setByte(channelData, i, c, 1, 255);
        }
        int j = lastRow - 2 * i;
        for (int c : {j, j - 1}) {
            setByte(channelData, half + i, c, 1, 255);
            setByte(channelData, half + i, c, 2, 255);
        }
    }
    int lastBlockColumn = std::min(nw / 2 + 1, nw - 1);
    for (int i = 0; i < half; i++) {
        // Picks the two rows on either side of the middle, for 16 rows 6 to 9. On a panel 32 wide
        // the block covers columns 14 to 17, drawn last so that it lies over the strokes.
        int row = i < 2 ? half + i : (i >= half - 2 ? i : -1);
        if (row < 0)
            continue;
        for (int c = nw / 2 - 2; c <= lastBlockColumn; c++)
            setPixel(channelData, row, c, WHITE);
    }
}

void LEDPanel::drawDigit(int digit, int x, int y, unsigned char* channelData) const {
    for (int row = 0; row < 5; row++) {
        for (int col = 0; col < 3; col++) {
            // Only lit dots are written, so the background shows through. The digit must be 0 to
            // 9, as it indexes the font unchecked.
            if (DIGITS[digit][row] & (4 >> col))
                setPixel(channelData, y + row, x + col, WHITE);
        }
    }
}

void LEDPanel::drawNumber(int number, int x, int y, unsigned char* channelData) const {
    if (number < 0)
        return;
    while (number >= 20) {
        drawDigit(2, x, y, channelData);
        number -= 20;
        // A 2 is three columns wide and needs a gap, hence 4. A 1 fills only its left column, so 2
        // is enough below: 13 at x = 0 has its 1 in column 0 and its 3 in columns 2 to 4.
        x += 4;
    }
    if (number >= 10) {
        drawDigit(1, x, y, channelData);
        number -= 10;
        x += 2;
    }
    drawDigit(number, x, y, channelData);
}
