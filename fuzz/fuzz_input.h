#pragma once

// Shared by the fuzz targets: reading structured values out of libFuzzer's bytes, and stopping the run
// loudly when a property fails, so that libFuzzer records the input as a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/text/wide_char.h"

namespace qora::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return at_ >= size_; }

  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }

  uint32_t Number() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | Byte();
    return value;
  }

  // Up to maxLength bytes, ending early at a 0xFF byte (which is consumed) or at the end of the input.
  std::string Text(size_t maxLength) {
    std::string text;
    while (at_ < size_ && text.size() < maxLength) {
      const uint8_t byte = data_[at_++];
      if (byte == 0xFF) break;
      text.push_back(static_cast<char>(byte));
    }
    return text;
  }

  // 16-bit text from byte pairs, ending early at the pair FF FF or at the end of the input.
  std::u16string WideText(size_t maxLength) {
    std::u16string text;
    while (at_ + 1 < size_ && text.size() < maxLength) {
      const char16_t unit = static_cast<char16_t>(data_[at_] | (data_[at_ + 1] << 8));
      at_ += 2;
      if (unit == 0xFFFF) break;
      text.push_back(unit);
    }
    return text;
  }

  std::vector<uint8_t> Rest() {
    std::vector<uint8_t> rest(data_ + at_, data_ + size_);
    at_ = size_;
    return rest;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Text up to its first NUL, as every C-string consumer of the agent sees it.
inline std::string UpToNul(const std::string& text) { return text.substr(0, text.find('\0')); }
inline std::u16string UpToNul(const std::u16string& text) { return text.substr(0, text.find(u'\0')); }

// A text in a heap block of exactly its length plus the terminator, so that AddressSanitizer sees any
// read past the terminator.
template <typename Char>
std::vector<Char> Terminated(const std::basic_string<Char>& text) {
  std::vector<Char> block(text.begin(), text.end());
  block.push_back(0);
  return block;
}

// The length of a text held in a buffer of `capacity` characters, or capacity when it has no terminator.
template <typename Char>
size_t HeldLength(const Char* buffer, size_t capacity) {
  size_t length = 0;
  while (length < capacity && buffer[length] != 0) ++length;
  return length;
}

template <typename Char>
std::basic_string<Char> Held(const Char* buffer, size_t capacity) {
  return std::basic_string<Char>(buffer, HeldLength(buffer, capacity));
}

[[noreturn]] inline void Fail(const char* property, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, property);
  std::abort();
}

}  // namespace qora::fuzz

#define QORA_REQUIRE(condition) \
  ((condition) ? static_cast<void>(0) : ::qora::fuzz::Fail(#condition, __FILE__, __LINE__))
