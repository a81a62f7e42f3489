/*
 * Holds the frame buffer and talks to the panel's controller over I2C. LED_DISPLAY_TYPE decides
 * three things that must agree: the init sequence, the layout setPanelPixel() writes and the way
 * Display() sends the frame. Size and type therefore have to be set before display_Init_seq() and
 * stay unchanged afterwards. Sending stops at the first failed write, so a failure can leave a
 * command list or a frame half delivered.
 */
#include "SSD1306_OLED.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "I2C.h"
#include "OLEDGraphics.h"

int LED_DISPLAY_WIDTH = 128;
int LED_DISPLAY_HEIGHT = 64;
int LED_DISPLAY_TYPE = 0;
uint8_t screen[OLED_SCREEN_BYTES];

namespace {

constexpr uint8_t COMMAND = 0x00;
constexpr uint8_t DATA = 0x40;
constexpr int CHUNK = 128;

// A write counts as successful when it reports 2, the control byte plus the command byte. With no
// open device it fails at once.
int command(uint8_t byte) {
    if (!I2C_DEV_2.device)
        return 1;
    return i2c_write_register(*I2C_DEV_2.device, COMMAND, byte) == 2 ? 0 : 1;
}

int commands(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) {
        if (command(b))
            return 1;
    }
    return 0;
}

// One data write: the data control byte and up to 128 frame bytes.
int sendData(const uint8_t* bytes, int count) {
    if (!I2C_DEV_2.device)
        return 1;
    // One extra byte for the control byte in front; count must not exceed CHUNK or the copy
    // overruns the array.
    uint8_t chunk[CHUNK + 1];
    chunk[0] = DATA;
    memcpy(chunk + 1, bytes, count);
    return i2c_multiple_writes(*I2C_DEV_2.device, count + 1, chunk) == count + 1 ? 0 : 1;
}

// Relies on the horizontal addressing set at init (0x20, 0x00): after the last column the
// controller moves on to the next page by itself. A 128x64 frame is 1024 bytes, sent in eight
// writes.
int sendPlainFrame() {
    if (Init_Col_PG_addrs(0, LED_DISPLAY_WIDTH - 1, 0, 7))
        return 1;
    int total = drawingAreaPixels() / 8;
    for (int at = 0; at < total; at += CHUNK) {
        if (sendData(screen + at, std::min(CHUNK, total - at)))
            return 1;
    }
    return 0;
}

// This controller type does not advance to the next page by itself, so page and column are set
// again before each row of 128 bytes, which goes out in eight pieces of 16.
int sendPagedFrame() {
    constexpr int PIECE = 16;
    if (commands({0x00, 0x10, 0x40}))
        return 1;
    for (int page = 0; page < 8; page++) {
        // The controller's column 2 is the panel's first column.
        if (commands({(uint8_t)(0xB0 + page), 0x02, 0x10}))
            return 1;
        for (int at = 0; at < LED_DISPLAY_WIDTH; at += PIECE) {
            if (sendData(screen + page * LED_DISPLAY_WIDTH + at, PIECE))
                return 1;
        }
    }
    return 0;
}

int sendGreyFrame() {
    const uint8_t window[] = {0x15, 0x00, 0x7F, 0x75, 0x00, 0x7F};
    for (int i = 0; i < 6; i++) {
        if (command(window[i])) {
            printf("%d\n", i + 1);
            return 1;
        }
    }
    // Two pixels share a byte, so 128x128 pixels make 8192 bytes, or 64 chunks.
    int total = drawingAreaPixels() / 2;
    for (int at = 0; at < total; at += CHUNK) {
        if (sendData(screen + at, std::min(CHUNK, total - at))) {
            printf("Chunk written to RAM - Failed\r\n");
            return 1;
        }
    }
    return 0;
}

// Sets (1), clears (0) or inverts (2) the bits of mask.
void paint(uint8_t& byte, uint8_t mask, uint16_t colour) {
    if (colour == 1)
        byte |= mask;
    else if (colour == 0)
        byte &= ~mask;
    else
        byte ^= mask;
}

} // namespace

// For type 2, x=5, y=2 lands in byte 2 + 128 = 130, low nibble because x is odd. Otherwise a byte
// holds eight stacked pixels: x=5, y=10 is byte 5 + 128 = 133, bit 2.
void setPanelPixel(int x, int y, uint16_t colour) {
    if (LED_DISPLAY_TYPE == 2)
        paint(screen[x / 2 + y * LED_DISPLAY_WIDTH / 2], (x & 1) ? 0x0F : 0xF0, colour);
    else
        paint(screen[x + (y / 8) * LED_DISPLAY_WIDTH], (uint8_t)(1 << (y & 7)), colour);
}

// Each list begins by switching the panel off (0xAE); it comes on again (0xAF) only after the
// contrast is set, as the very last command. H - 1 is the multiplex value, 63 for 64 lines.
int display_Init_seq() {
    const uint8_t H = (uint8_t)LED_DISPLAY_HEIGHT;
    int failed;
    if (LED_DISPLAY_TYPE == 0)
        failed = commands({0xAE,
                           0xA8,
                           (uint8_t)(H - 1),
                           0xD5,
                           0x80,
                           0xD3,
                           0x00,
                           0x40,
                           0x8D,
                           0x14,
                           0x20,
                           0x00,
                           0xA1,
                           0xC8,
                           0xDA,
                           (uint8_t)(H == 32 ? 0x02 : 0x12),
                           0xD9,
                           0xF1,
                           0xDB,
                           0x40,
                           0xA4,
                           0xA6});
    else if (LED_DISPLAY_TYPE == 1)
        failed = commands({0xAE, 0xA8, (uint8_t)(H - 1),
                           0x02, 0x10, 0xD3,
                           0x00, 0x40, 0xB0,
                           0xA1, 0xA6, 0xAD,
                           0x8B, 0x30, 0xC8,
                           0xD5, 0x80, 0xD9,
                           0x1F, 0xDA, 0x12,
                           0xDB, 0x40});
    else
        failed = commands({0xAE, 0x15, 0x00, 0x7F, 0x75, 0x00, 0x7F, 0x81, 0x80, 0xA0, 0x51, 0xA1,
                           0x00, 0xA2, 0x00, 0xA4, 0xA8, 0x7F, 0xB1, 0xF1, 0xB3, 0x00, 0xAB, 0x01,
                           0xB6, 0x0F, 0xBE, 0x0F, 0xBC, 0x08, 0xD5, 0x62, 0xFD, 0x12, 0xB9});
    if (failed)
        return 1;
    // The 32-line test comes first and wins over the controller type; a 64-line type 0 panel gets
    // 0xCF.
    uint8_t contrast = H == 32 ? 0x8F : (LED_DISPLAY_TYPE == 0 ? 0xCF : 0x80);
    return commands({0x81, contrast, 0x2E, 0xAF});
}

int Init_Col_PG_addrs(uint8_t colStart, uint8_t colEnd, uint8_t pageStart, uint8_t pageEnd) {
    return commands({0x21, colStart, colEnd, 0x22, pageStart, pageEnd});
}

int Display() {
    if (LED_DISPLAY_TYPE == 1)
        return sendPagedFrame();
    if (LED_DISPLAY_TYPE == 2)
        return sendGreyFrame();
    return sendPlainFrame();
}

// Empties only the buffer; the panel keeps its picture until Display() is called.
int clearDisplay() {
    memset(screen, 0, sizeof(screen));
    return 0;
}

// start and stop are page numbers, not pixel rows, and the closing 0x2F sets the scroll going.
int startscrollright(uint8_t start, uint8_t stop) {
    return commands({0x26, 0x00, start, 0x00, stop, 0x00, 0xFF, 0x2F});
}

int startscrollleft(uint8_t start, uint8_t stop) {
    return commands({0x27, 0x00, start, 0x00, stop, 0x00, 0xFF, 0x2F});
}

// 0xA3 first makes the full height the vertical scroll area, with no fixed rows on top; the 0x01
// before 0x2F moves the picture one row per step.
int startscrolldiagright(uint8_t start, uint8_t stop) {
    return commands({0xA3, 0x00, (uint8_t)LED_DISPLAY_HEIGHT, 0x29, 0x00, start, 0x00, stop, 0x01, 0x2F});
}

int startscrolldiagleft(uint8_t start, uint8_t stop) {
    return commands({0xA3, 0x00, (uint8_t)LED_DISPLAY_HEIGHT, 0x2A, 0x00, start, 0x00, stop, 0x01, 0x2F});
}

int stopscroll() {
    return command(0x2E);
}

// Switches how the controller shows its memory; the frame buffer is untouched.
int invertDisplay(bool invert) {
    int failed = command(invert ? 0xA7 : 0xA6);
    printf("Display %s - %s\r\n", invert ? "Inverted" : "Normal", failed ? "Failed" : "Passed");
    return failed;
}
