/*
 * Reverses the bits of a byte and converts between bytes and base64 text. Encoding pads with "=";
 * decoding needs no padding and ends at the first character outside the alphabet.
 */
#include "encoding.h"

#include <cstring>

namespace {

const char BASE64_CHARS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const uint8_t bitLookup[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

bool isBase64Char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

int base64Value(unsigned char c) {
    // Call only after isBase64Char: for other characters strchr gives null or the closing NUL.
    return (int)(strchr(BASE64_CHARS, c) - BASE64_CHARS);
}

} // namespace

uint8_t ReverseBitsInByte(uint8_t b) {
    // Each half is reversed by lookup and the halves swap places: 0x01 gives 0x80.
    return (uint8_t)(bitLookup[b >> 4] | (bitLookup[b & 0x0F] << 4));
}

std::string base64Encode(const uint8_t* data, size_t len) {
    std::string out;
    out.reserve((len + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < len; i += 3) {
        uint32_t v = (uint32_t)data[i] << 16 | (uint32_t)data[i + 1] << 8 | data[i + 2];
        out += BASE64_CHARS[(v >> 18) & 63];
        out += BASE64_CHARS[(v >> 12) & 63];
        out += BASE64_CHARS[(v >> 6) & 63];
        out += BASE64_CHARS[v & 63];
    }
    // One leftover byte gives two characters and "==", two give three and "=": 0x4D becomes
    // "TQ==".
    if (i < len) {
        uint32_t v = (uint32_t)data[i] << 16;
        if (i + 1 < len)
            v |= (uint32_t)data[i + 1] << 8;
        out += BASE64_CHARS[(v >> 18) & 63];
        out += BASE64_CHARS[(v >> 12) & 63];
        out += (i + 1 < len) ? BASE64_CHARS[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::vector<uint8_t> base64Decode(const std::string& text) {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int n = 0;
    for (unsigned char c : text) {
        if (!isBase64Char(c))
            break;
        acc = acc << 6 | (uint32_t)base64Value(c);
        if (++n == 4) {
            out.push_back((uint8_t)(acc >> 16));
            out.push_back((uint8_t)(acc >> 8));
            out.push_back((uint8_t)acc);
            acc = 0;
            n = 0;
        }
    }
    // Two characters hold 12 bits, of which the low 4 are padding; three hold 18 with 2 spare. A
    // single leftover character holds no whole byte and is dropped.
    if (n == 2) {
        out.push_back((uint8_t)(acc >> 4));
    } else if (n == 3) {
        out.push_back((uint8_t)(acc >> 10));
        out.push_back((uint8_t)(acc >> 2));
    }
    return out;
}
