#pragma once

#include <memory>
#include <string>
#include <vector>

#include "DisplayDriver.h"

class I2CUtils;

// A character LCD (HD44780 behind a PCF8574 expander, 4-bit mode) for display types 11 to 20: 16x2 for 11 to 15,
// 20x4 for 16 to 20. Pixel positions map to 6x8 cells; only text is shown.
class I2C1602_2004_DisplayDriver : public DisplayDriver {
public:
    explicit I2C1602_2004_DisplayDriver(int displayType);
    ~I2C1602_2004_DisplayDriver() override;

    bool initialize(int& i2cBus) override;
    bool setFont(const std::string& name) override { return name.empty(); }
    void printString(int x, int y, const std::string& text, bool lit) override;
    void printStringCentered(int y, const std::string& text, bool lit) override;
    void fillTriangle(short, short, short, short, short, short, bool) override {}
    void drawLine(short, short, short, short, bool) override {}
    void drawBitmap(short, short, const uint8_t*, short, short, bool) override {}
    void drawRect(short, short, short, short, bool) override {}
    void fillRect(short, short, short, short, bool) override {}
    void clearDisplay() override;
    void flushDisplay() override;
    void displayOff() override;
    int getWidth() override { return columns * 6; }
    int getHeight() override { return rows * 8; }

private:
    void sendNibble(uint8_t nibble, uint8_t mode);
    void sendByte(uint8_t value, uint8_t mode);

    int columns;
    int rows;
    std::vector<std::string> text;
    std::unique_ptr<I2CUtils> device;
    bool failed = false;
};
