#pragma once

#include <cstdint>
#include <string>

#include "OLEDFonts.h"

// The panel's controller and its frame buffer (one panel per process), and the drawing primitives that paint into
// that frame. Nothing reaches the panel before Display().

extern int LED_DISPLAY_WIDTH;
extern int LED_DISPLAY_HEIGHT;
// 0 SSD1306, 1 SH1106-type, 2 SSD1327-type (four bits a pixel).
extern int LED_DISPLAY_TYPE;

constexpr int OLED_SCREEN_BYTES = 8321;
extern uint8_t screen[OLED_SCREEN_BYTES];

// Controller commands; 0 on success, 1 on failure.
int display_Init_seq();
int Init_Col_PG_addrs(uint8_t colStart, uint8_t colEnd, uint8_t pageStart, uint8_t pageEnd);
int Display();
int clearDisplay();
int setRotation(uint8_t rotation);
int startscrollright(uint8_t start, uint8_t stop);
int startscrollleft(uint8_t start, uint8_t stop);
int startscrolldiagright(uint8_t start, uint8_t stop);
int startscrolldiagleft(uint8_t start, uint8_t stop);
int stopscroll();
int invertDisplay(bool invert);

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
uint8_t getRotation();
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
