/*
 * Keeps the text in a character buffer and copies it to the LCD over I2C. Printing and clearing
 * change the buffer alone; flushDisplay sends it out row by row. initialize must succeed first, as
 * it opens the device and puts the controller into 4-bit mode. Bytes leave through sendByte, which
 * splits them into two sendNibble calls.
 */
#include "I2C1602_2004_DisplayDriver.h"

#include <algorithm>
#include <cstdio>

#include "I2C.h"
#include "I2CUtils.h"

namespace {

constexpr int BUS = 1;
constexpr uint8_t EXPANDER_ADDRESS = 0x27;
// Expander bits: register select, enable strobe, backlight; the data nibble sits in the top four bits.
constexpr uint8_t RS = 0x01;
constexpr uint8_t ENABLE = 0x04;
constexpr uint8_t BACKLIGHT = 0x08;
// Rows 2 and 3 carry on rows 0 and 1 in the controller's memory: 0x00 + 20 = 0x14 and 0x40 + 20 =
// 0x54.
constexpr uint8_t ROW_ADDRESS[4] = {0x00, 0x40, 0x14, 0x54};

} // namespace

I2C1602_2004_DisplayDriver::I2C1602_2004_DisplayDriver(int displayType)
    : columns(displayType >= 16 ? 20 : 16), rows(displayType >= 16 ? 4 : 2), text(rows, std::string(columns, ' ')) {}

// I2CUtils is incomplete in the header, so the unique_ptr needs the destructor defined here.
I2C1602_2004_DisplayDriver::~I2C1602_2004_DisplayDriver() = default;

bool I2C1602_2004_DisplayDriver::initialize(int& i2cBus) {
    device = std::make_unique<I2CUtils>(BUS, EXPANDER_ADDRESS);
    if (!device->isOk()) {
        printf("(Main)i2c: OOPS! Something Went Wrong\n");
        return false;
    }
    failed = false;
    // Into 4-bit mode from any state: three 8-bit function sets, then the 4-bit one.
    sendNibble(0x30, 0);
    sendNibble(0x30, 0);
    sendNibble(0x30, 0);
    sendNibble(0x20, 0);
    sendByte(rows > 1 ? 0x28 : 0x20, 0); // 4 bits, two-line addressing
    sendByte(0x0C, 0);                   // display on, no cursor
    sendByte(0x01, 0);                   // clear
    sendByte(0x06, 0);                   // left to right
    if (failed) {
        printf("Could not initialize display\n");
        return false;
    }
    i2cBus = BUS;
    return true;
}

void I2C1602_2004_DisplayDriver::printString(int x, int y, const std::string& value, bool) {
    // Pixels become cells: x = 12, y = 8 gives column 2, row 1.
    int row = y / 8, col = x / 6;
    if (row < 0 || row >= rows || col < 0)
        return;
    for (size_t i = 0; i < value.size() && col + (int)i < columns; i++)
        text[row][col + i] = value[i];
}

void I2C1602_2004_DisplayDriver::printStringCentered(int y, const std::string& value, bool lit) {
    // Text wider than the display starts at column 0, and printString cuts off its end.
    printString(std::max(0, (columns - (int)value.size()) / 2) * 6, y, value, lit);
}

void I2C1602_2004_DisplayDriver::clearDisplay() {
    for (auto& line : text)
        line.assign(columns, ' ');
}

void I2C1602_2004_DisplayDriver::flushDisplay() {
    if (!device)
        return;
    for (int row = 0; row < rows; row++) {
        sendByte(0x80 | ROW_ADDRESS[row], 0);
        for (char c : text[row])
            sendByte((uint8_t)c, RS);
    }
}

void I2C1602_2004_DisplayDriver::displayOff() {
    clearDisplay();
    flushDisplay();
}

void I2C1602_2004_DisplayDriver::sendNibble(uint8_t nibble, uint8_t mode) {
    uint8_t value = (nibble & 0xF0) | mode | BACKLIGHT;
    // The falling enable edge latches the nibble, so each one goes out twice: 0x20 in mode 0 as
    // 0x2C, then 0x28.
    if (i2c_write(*device, value | ENABLE) < 0 || i2c_write(*device, value) < 0)
        failed = true;
}

void I2C1602_2004_DisplayDriver::sendByte(uint8_t value, uint8_t mode) {
    sendNibble(value & 0xF0, mode);
    sendNibble((uint8_t)(value << 4), mode);
}
