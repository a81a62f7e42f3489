#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A one-bit picture in rows of whole bytes, most significant bit leftmost, set bits drawn.
struct OLEDBitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;

    // True when there are bytes for every row.
    bool drawable() const;
};

// An X BitMap text: the picture's ink becomes clear bits (its background is lit on the panel). False, and width 0,
// when a value is not a number.
bool ReadXBM(const std::string& text, OLEDBitmap& image);

// A QR text: lines in which each module is two characters, "#" dark. With the first line at most limit
// characters long each module becomes 2x2 pixels; tooWide is then false. Longer lines give one pixel a module
// and set tooWide.
void ReadQRText(const std::string& text, int limit, OLEDBitmap& image, bool& tooWide);
