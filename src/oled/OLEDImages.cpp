/*
 * Turns XBM text and QR codes drawn in characters into OLEDBitmap rows of whole bytes, highest bit
 * leftmost, the layout that drawBitmap in OLEDGraphics reads. Both readers clear the image first.
 * ReadXBM can succeed on text without a size or values, so drawable must be asked before the bytes
 * are used.
 */
#include "OLEDImages.h"

#include <cstdlib>
#include <sstream>

#include "common.h"

namespace {

// Pictures larger than any panel are not kept.
constexpr int MAX_SIDE = 1024;

bool parseHexByte(const std::string& piece, uint8_t& value) {
    std::string digits = piece;
    TrimWhiteSpace(digits);
    if (startsWith(digits, "0x") || startsWith(digits, "0X"))
        digits = digits.substr(2);
    if (digits.empty() || digits.size() > 2)
        return false;
    char* end = nullptr;
    long v = strtol(digits.c_str(), &end, 16);
    if (*end != '\0')
        return false;
    value = (uint8_t)v;
    return true;
}

int thirdWord(const std::string& line) {
    std::istringstream words(line);
    std::string word;
    for (int i = 0; i < 3 && words >> word; i++)
        ;
    int value = atoi(word.c_str());
    // Zero stands for no usable size and makes drawable answer false.
    return value > 0 && value <= MAX_SIDE ? value : 0;
}

// Takes the numbers of one line of the value list; false on a piece that is not a number. Sets done at "}".
bool readValues(const std::string& line, OLEDBitmap& image, bool& done) {
    for (std::string piece : split(line, ',')) {
        size_t brace = piece.find('}');
        if (brace != std::string::npos) {
            done = true;
            piece = piece.substr(0, brace);
        }
        TrimWhiteSpace(piece);
        if (!piece.empty()) {
            uint8_t value;
            if (!parseHexByte(piece, value))
                return false;
            // XBM keeps the leftmost pixel in the lowest bit, so the bits are reversed, and then
            // inverted: 0x01 becomes 0x80, then 0x7F.
            image.bytes.push_back((uint8_t)~ReverseBitsInByte(value));
        }
        if (done)
            return true;
    }
    return true;
}

void setModule(std::vector<uint8_t>& row, int x) {
    row[x / 8] |= 0x80 >> (x % 8);
}

} // namespace

bool OLEDBitmap::drawable() const {
    // The width rounds up to whole bytes: 10 by 3 pixels need 6 bytes.
    return width > 0 && height > 0 && bytes.size() >= (size_t)height * ((width + 7) / 8);
}

bool ReadXBM(const std::string& text, OLEDBitmap& image) {
    image = OLEDBitmap();
    bool inList = false, done = false;
    std::istringstream in(text);
    std::string line;
    while (!done && std::getline(in, line)) {
        TrimWhiteSpace(line);
        if (!inList) {
            if (contains(line, "_width"))
                image.width = thirdWord(line);
            else if (contains(line, "_height"))
                image.height = thirdWord(line);
            size_t brace = line.find('{');
            if (brace == std::string::npos)
                continue;
            inList = true;
            // Values may follow the brace on the same line, so the rest of it is still read.
            line = line.substr(brace + 1);
        }
        if (!readValues(line, image, done)) {
            image = OLEDBitmap();
            return false;
        }
    }
    return true;
}

void ReadQRText(const std::string& text, int limit, OLEDBitmap& image, bool& tooWide) {
    image = OLEDBitmap();
    std::vector<std::string> lines = split(text, '\n');
    if (lines.empty())
        return;
    int length = (int)lines[0].size();
    // A module is two characters wide. At 58 characters, a limit of 64 gives 29 modules of 2
    // pixels, width 58; a limit of 50 gives 1 pixel each, width 29.
    tooWide = length > limit;
    int scale = tooWide ? 1 : 2;
    image.width = std::min(tooWide ? length / 2 : length, MAX_SIDE);
    int rowBytes = (image.width + 7) / 8;
    for (const std::string& line : lines) {
        if (image.height + scale > MAX_SIDE)
            break;
        std::vector<uint8_t> row(rowBytes, 0);
        for (size_t c = 0; c < line.size(); c += 2) {
            int x = (int)(c / 2) * scale;
            if (x + scale > image.width)
                break;
            if (line[c] != '#')
                continue;
            for (int s = 0; s < scale; s++)
                setModule(row, x + s);
        }
        // Repeating the row keeps the modules square. Each row is rowBytes long whatever the
        // line's length, as drawable expects.
        for (int s = 0; s < scale; s++)
            image.bytes.insert(image.bytes.end(), row.begin(), row.end());
        image.height += scale;
    }
}
