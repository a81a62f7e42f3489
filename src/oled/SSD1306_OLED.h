#pragma once

#include <cstdint>

// The panel's controller and its frame buffer (one panel per process); the drawing primitives (OLEDGraphics) paint
// into that frame. Nothing reaches the panel before Display().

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
int startscrollright(uint8_t start, uint8_t stop);
int startscrollleft(uint8_t start, uint8_t stop);
int startscrolldiagright(uint8_t start, uint8_t stop);
int startscrolldiagleft(uint8_t start, uint8_t stop);
int stopscroll();
int invertDisplay(bool invert);

// Sets (1), clears (0) or inverts (2) one pixel of the frame, in panel coordinates the caller has checked.
void setPanelPixel(int x, int y, uint16_t colour);
