#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qora::collector {

enum class HexCase { Lower, Upper };

// A number in hex digits without a prefix, padded with zeros to at least `width` digits.
inline std::string HexText(uint64_t value, HexCase letters, size_t width = 1) {
  const char* digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), digits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

}  // namespace qora::collector
