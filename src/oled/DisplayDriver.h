#pragma once

#include <cstdint>
#include <string>

// What the pages draw through: one object per process, chosen from the display type.
class DisplayDriver {
public:
    virtual ~DisplayDriver() = default;

    // Opens and starts the display; on success stores its I2C bus number.
    virtual bool initialize(int& i2cBus) = 0;
    // The empty name is the built-in font.
    virtual bool setFont(const std::string& name) = 0;
    virtual void printString(int x, int y, const std::string& text, bool lit) = 0;
    virtual void printStringCentered(int y, const std::string& text, bool lit) = 0;
    virtual void fillTriangle(short x0, short y0, short x1, short y1, short x2, short y2, bool lit) = 0;
    virtual void drawLine(short x0, short y0, short x1, short y1, bool lit) = 0;
    virtual void drawBitmap(short x, short y, const uint8_t* bits, short width, short height, bool lit) = 0;
    virtual void drawRect(short x, short y, short width, short height, bool lit) = 0;
    virtual void fillRect(short x, short y, short width, short height, bool lit) = 0;
    // Darkens the frame in memory only.
    virtual void clearDisplay() = 0;
    virtual void flushDisplay() = 0;
    // Blanks the panel.
    virtual void displayOff() = 0;
    virtual int getWidth() = 0;
    virtual int getHeight() = 0;
    virtual int getMinimumRefresh() { return 1000; }
};
