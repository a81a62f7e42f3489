#pragma once

#include <string>

// The byte order of a pixel's colours on its wire. kColorOrderONE is a single white channel ("W").
enum QLXColorOrder {
    kColorOrderRGB = 0,
    kColorOrderRBG = 1,
    kColorOrderGRB = 2,
    kColorOrderGBR = 3,
    kColorOrderBRG = 4,
    kColorOrderBGR = 5,
    kColorOrderONE = 6,
};

// "RGB" … "BGR" and "W"; any other text is RGB.
QLXColorOrder ColorOrderFromString(const std::string& text);
// The order's letters; an order outside the list is "RGB".
std::string ColorOrderToString(QLXColorOrder order);

// Where a colour's byte sits in a pixel of that order (0, 1 or 2); every colour is at 0 for a single channel.
int redOffset(QLXColorOrder order);
int greenOffset(QLXColorOrder order);
int blueOffset(QLXColorOrder order);
