// Colour arithmetic of the strip engine on packed colours (0xWWRRGGBB, white in the top byte) and byte colours
// (red, green, blue and, where four bytes, white).
#pragma once

#include <cstdint>

uint32_t color_blend(uint32_t a, uint32_t b, uint16_t blend, bool b16 = false);
uint32_t color_add(uint32_t a, uint32_t b);

uint8_t gamma8(uint8_t v);
// Colours pass through the engine without gamma correction.
uint32_t gamma32(uint32_t c);
uint8_t gamma8_cal(uint8_t v, float gamma);
void calcGammaTable(float gamma);

void colorHStoRGB(uint16_t hue, uint8_t sat, uint8_t* rgb);
// A fully saturated hue at least 42 wheel steps from the previous one, drawn on the current strip.
void setRandomColor(uint8_t* rgb);
void colorKtoRGB(uint16_t kelvin, uint8_t* rgb);
void colorCTtoRGB(uint16_t mired, uint8_t* rgb);
void colorXYtoRGB(float x, float y, uint8_t* rgb);
void colorRGBtoXY(uint8_t* rgb, float* xy);

void colorFromDecOrHexString(uint8_t* rgb, char* text);
bool colorFromHexString(uint8_t* rgb, const char* text);

uint32_t colorBalanceFromKelvin(uint16_t kelvin, uint32_t colour);
uint16_t approximateKelvinFromRGB(uint32_t colour);

float minf(float a, float b);
float maxf(float a, float b);
