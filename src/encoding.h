#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Byte encodings: bit order and base64 text.
uint8_t ReverseBitsInByte(uint8_t b);
std::string base64Encode(const uint8_t* data, size_t len);
std::vector<uint8_t> base64Decode(const std::string& text);
