/*
 * Adapts the driver interface to the global panel state and drawing functions. The constructor
 * turns the display type into width, height and controller kind, which must happen before
 * initialize(), because the init sequence reads them. Drawing calls then change only the frame in
 * memory, and flushDisplay() sends it.
 */
#include "SSD1306DisplayDriver.h"

#include <cstdio>

#include "I2C.h"
#include "OLEDGraphics.h"
#include "SSD1306_OLED.h"

namespace {

constexpr const char* DISPLAY_DEVICE = "/dev/i2c-1";
constexpr uint8_t DISPLAY_ADDRESS = 0x3C;

bool isFlipped(int type) {
    return type == 2 || type == 4 || type == 6 || type == 8 || type == 10;
}

} // namespace

SSD1306DisplayDriver::SSD1306DisplayDriver(int type) : displayType(type) {
    // Type 4 gives 128x32, type 9 gives 128x128 with controller kind 2, and type 6 gives 128x64
    // with kind 1. The remaining types leave the controller kind as it was.
    LED_DISPLAY_WIDTH = 128;
    LED_DISPLAY_HEIGHT = (type == 3 || type == 4) ? 32 : (type == 9 || type == 10) ? 128 : 64;
    if (type == 9 || type == 10)
        LED_DISPLAY_TYPE = 2;
    else if ((type == 5 || type == 6) && LED_DISPLAY_TYPE < 1)
        LED_DISPLAY_TYPE = 1;
}

bool SSD1306DisplayDriver::initialize(int& i2cBus) {
    if (init_i2c_dev2(DISPLAY_DEVICE, DISPLAY_ADDRESS) != 0) {
        printf("(Main)i2c: OOPS! Something Went Wrong\n");
        return false;
    }
    if (display_Init_seq() != 0) {
        printf("Could not initialize display\n");
        return false;
    }
    // Takes the last character of the device path as the bus number, so a path ending in "1"
    // yields 1; only a single digit works.
    i2cBus = I2C_DEV_2.path.back() - '0';
    setTextSize(1);
    setRotation(isFlipped(displayType) ? 2 : 0);
    return true;
}

// An empty name selects the null font. An unknown name returns false and leaves the current font
// in place.
bool SSD1306DisplayDriver::setFont(const std::string& name) {
    if (name.empty())
        setTextFont(nullptr);
    else if (name == "Roboto_Medium_14")
        setTextFont(&Roboto_Medium_14);
    else
        return false;
    return true;
}

void SSD1306DisplayDriver::printString(int x, int y, const std::string& text, bool lit) {
    setTextColor(lit ? 1 : 0);
    setCursor((int16_t)x, (int16_t)y);
    print_str(text);
}

void SSD1306DisplayDriver::printStringCentered(int y, const std::string& text, bool lit) {
    // 64 is half the 128-pixel width: text 40 pixels wide starts at 44, and text wider than 128
    // starts left of the panel.
    printString(64 - getTextWidth(text) / 2, y, text, lit);
}

// The :: in this and the following wrappers reaches the global function; without it the name would
// resolve to the method itself.
void SSD1306DisplayDriver::fillTriangle(short x0, short y0, short x1, short y1, short x2, short y2, bool lit) {
    ::fillTriangle(x0, y0, x1, y1, x2, y2, lit ? 1 : 0);
}

void SSD1306DisplayDriver::drawLine(short x0, short y0, short x1, short y1, bool lit) {
    ::drawLine(x0, y0, x1, y1, lit ? 1 : 0);
}

void SSD1306DisplayDriver::drawBitmap(short x, short y, const uint8_t* bits, short width, short height, bool lit) {
    ::drawBitmap(x, y, bits, width, height, lit ? 1 : 0);
}

void SSD1306DisplayDriver::drawRect(short x, short y, short width, short height, bool lit) {
    ::drawRect(x, y, width, height, lit ? 1 : 0);
}

void SSD1306DisplayDriver::fillRect(short x, short y, short width, short height, bool lit) {
    ::fillRect(x, y, width, height, lit ? 1 : 0);
}

void SSD1306DisplayDriver::clearDisplay() {
    ::clearDisplay();
}

void SSD1306DisplayDriver::flushDisplay() {
    Display();
}

void SSD1306DisplayDriver::displayOff() {
    ::clearDisplay();
    Display();
}

int SSD1306DisplayDriver::getWidth() {
    return LED_DISPLAY_WIDTH;
}

int SSD1306DisplayDriver::getHeight() {
    return LED_DISPLAY_HEIGHT;
}
