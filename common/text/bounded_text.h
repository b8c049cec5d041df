#pragma once

#include <stdint.h>

#include "common/text/wide_char.h"

namespace qora {

// A fixed-capacity text that always ends with a zero terminator. The capacity counts the terminator,
// so the text holds at most Capacity - 1 characters. Text that does not fit is cut silently.
template <typename Char, uint32_t Capacity>
struct BoundedText {
  static_assert(Capacity >= 1, "a bounded text needs room for its terminator");
  Char chars[Capacity];
};

// Results of AppendBounded. Callers may ignore them: cutting is silent by design.
constexpr uint32_t kAppendComplete = 0;
constexpr uint32_t kAppendCut = 0x8007007A;      // the HRESULT form of ERROR_INSUFFICIENT_BUFFER
constexpr uint32_t kAppendRefused = 0x80070057;  // nothing appended: no terminator, or maxCount too large
constexpr uint32_t kLargestMaxCount = 2147483646;

// Appends source (up to its terminator, or at most maxCount characters of it) to the text held in the
// first `capacity` characters of `text`. A source that does not fit is cut and the text still ends in a
// terminator. With a maxCount, no source character behind the first maxCount is read.
uint32_t AppendBounded(char* text, uint32_t capacity, const char* source);
uint32_t AppendBounded(char* text, uint32_t capacity, const char* source, uint32_t maxCount);
uint32_t AppendBounded(WideChar* text, uint32_t capacity, const WideChar* source);
uint32_t AppendBounded(WideChar* text, uint32_t capacity, const WideChar* source, uint32_t maxCount);

template <typename Char, uint32_t Capacity>
inline uint32_t AppendBounded(BoundedText<Char, Capacity>& text, const Char* source) {
  return AppendBounded(text.chars, Capacity, source);
}

template <typename Char, uint32_t Capacity>
inline uint32_t AppendBounded(BoundedText<Char, Capacity>& text, const Char* source, uint32_t maxCount) {
  return AppendBounded(text.chars, Capacity, source, maxCount);
}

template <typename Char, uint32_t Capacity>
inline void EmptyText(BoundedText<Char, Capacity>& text) {
  text.chars[0] = 0;
}

// Empties the text and appends source: the way every copy into a bounded text is made.
template <typename Char, uint32_t Capacity>
inline uint32_t CopyBounded(BoundedText<Char, Capacity>& text, const Char* source) {
  EmptyText(text);
  return AppendBounded(text, source);
}

}  // namespace qora
