/*
 * Declares a thin driver whose size, controller kind and frame live in globals rather than in the
 * object, so two instances would share one panel state. Construction fixes the geometry,
 * initialize() opens the bus, and drawing stays unseen until flushDisplay() or displayOff() sends
 * the frame.
 */
#pragma once

#include "DisplayDriver.h"

// The OLED panels (display types 1 to 10) through the controller layer.
class SSD1306DisplayDriver : public DisplayDriver {
public:
    explicit SSD1306DisplayDriver(int displayType);

    bool initialize(int& i2cBus) override;
    bool setFont(const std::string& name) override;
    void printString(int x, int y, const std::string& text, bool lit) override;
    void printStringCentered(int y, const std::string& text, bool lit) override;
    void fillTriangle(short x0, short y0, short x1, short y1, short x2, short y2, bool lit) override;
    void drawLine(short x0, short y0, short x1, short y1, bool lit) override;
    void drawBitmap(short x, short y, const uint8_t* bits, short width, short height, bool lit) override;
    void drawRect(short x, short y, short width, short height, bool lit) override;
    void fillRect(short x, short y, short width, short height, bool lit) override;
    void clearDisplay() override;
    void flushDisplay() override;
    void displayOff() override;
    int getWidth() override;
    int getHeight() override;

private:
    // Kept for initialize(), which derives the rotation from it.
    int displayType;
};
