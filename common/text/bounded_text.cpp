#include "common/text/bounded_text.h"

namespace qora {
namespace {

template <typename Char>
uint32_t AppendLimited(Char* text, uint32_t capacity, const Char* source, bool limited, uint32_t maxCount) {
  uint32_t length = 0;
  while (length < capacity && text[length] != 0) {
    ++length;
  }
  if (length == capacity) {
    return kAppendRefused;
  }
  if (limited && maxCount > kLargestMaxCount) {
    return kAppendRefused;
  }

  Char* end = text + length;
  uint32_t room = capacity - length;
  uint32_t copied = 0;
  while ((!limited || copied < maxCount) && source[copied] != 0) {
    end[copied] = source[copied];
    ++copied;
    --room;
    if (room == 0) {
      end[copied - 1] = 0;
      return kAppendCut;
    }
  }
  end[copied] = 0;
  return kAppendComplete;
}

}  // namespace

uint32_t AppendBounded(char* text, uint32_t capacity, const char* source) {
  return AppendLimited(text, capacity, source, false, 0);
}

uint32_t AppendBounded(char* text, uint32_t capacity, const char* source, uint32_t maxCount) {
  return AppendLimited(text, capacity, source, true, maxCount);
}

uint32_t AppendBounded(WideChar* text, uint32_t capacity, const WideChar* source) {
  return AppendLimited(text, capacity, source, false, 0);
}

uint32_t AppendBounded(WideChar* text, uint32_t capacity, const WideChar* source, uint32_t maxCount) {
  return AppendLimited(text, capacity, source, true, maxCount);
}

}  // namespace qora
