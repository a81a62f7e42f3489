#pragma once

#include <cstdint>
#include <string>

#include "OLEDFonts.h"

// The drawing and text primitives, with their state (one panel per process): they paint into the controller's frame
// (SSD1306_OLED) as seen through the rotation.

// Quarter turns clockwise, 0 to 3; sets the drawing area to the panel's size as seen through the rotation.
int setRotation(uint8_t rotation);
uint8_t getRotation();
// The drawing area's size in pixels, which the frame sent to the panel covers.
int drawingAreaPixels();

// Drawing; colours 0 dark, 1 lit, 2 invert.
int drawPixel(int16_t x, int16_t y, uint16_t colour);
void writeLine(int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint16_t colour);
void drawLine(int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint16_t colour);
void drawRect(int16_t x, int16_t y, int16_t w, int16_t h, uint16_t colour);
void fillRect(int16_t x, int16_t y, int16_t w, int16_t h, uint16_t colour);
void drawCircle(int16_t x0, int16_t y0, int16_t r, uint16_t colour);
void drawCircleHelper(int16_t x0, int16_t y0, int16_t r, uint8_t corners, uint16_t colour);
void fillCircle(int16_t x0, int16_t y0, int16_t r, uint16_t colour);
void fillCircleHelper(int16_t x0, int16_t y0, int16_t r, uint8_t sides, int16_t stretch, uint16_t colour);
void drawTriangle(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint16_t colour);
void fillTriangle(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint16_t colour);
void drawRoundRect(int16_t x, int16_t y, int16_t w, int16_t h, int16_t r, uint16_t colour);
void fillRoundRect(int16_t x, int16_t y, int16_t w, int16_t h, int16_t r, uint16_t colour);
void drawBitmap(int16_t x, int16_t y, const uint8_t* bits, int16_t w, int16_t h, uint16_t colour);

// Text.
void setCursor(int16_t x, int16_t y);
int16_t getCursorX();
int16_t getCursorY();
void setTextSize(uint8_t size);
void setTextColor(uint16_t colour);
void setTextWrap(bool wrap);
void setTextFont(const GFXfont* font);
int getTextWidth(const std::string& text);
void drawChar(int16_t x, int16_t y, unsigned char c, uint16_t colour, uint16_t background, uint8_t size);
int oled_write(uint8_t c);
int print_str(const std::string& text);
int println();
int print_strln(const std::string& text);

// Numbers; each answers the count of characters written.
int printNumber(uint32_t value, uint8_t base);
int printNumber_UL(uint32_t value, uint8_t base);
int printNumber_UI(uint32_t value, uint8_t base);
int printNumber_UC(uint8_t value, uint8_t base);
int printNumber_L(int32_t value, uint8_t base);
int printNumber_I(int32_t value, uint8_t base);
int printNumber_UL_ln(uint32_t value, uint8_t base);
int printNumber_UI_ln(uint32_t value, uint8_t base);
int printNumber_UC_ln(uint8_t value, uint8_t base);
int printNumber_L_ln(int32_t value, uint8_t base);
int printNumber_I_ln(int32_t value, uint8_t base);
int printFloat(uint8_t digits, double value);
int printFloat_ln(uint8_t digits, double value);
