// libFuzzer: arbitrary bytes made into the text the database takes. The result is always well-formed
// UTF-8 without NUL, leaves well-formed text as it was, and is the same when made again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "events/utf8_text.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// A plain model of well-formed UTF-8, decoding code points one by one.
bool WellFormed(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    uint32_t point = 0;
    if (lead == 0) return false;
    if (lead < 0x80) { length = 1; point = lead; }
    else if ((lead & 0xE0) == 0xC0) { length = 2; point = lead & 0x1F; }
    else if ((lead & 0xF0) == 0xE0) { length = 3; point = lead & 0x0F; }
    else if ((lead & 0xF8) == 0xF0) { length = 4; point = lead & 0x07; }
    else return false;
    if (at + length > text.size()) return false;
    for (size_t i = 1; i < length; ++i) {
      const auto byte = static_cast<unsigned char>(text[at + i]);
      if ((byte & 0xC0) != 0x80) return false;
      point = (point << 6) | (byte & 0x3F);
    }
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    at += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qora::collector;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = ToValidUtf8(bytes);
  Require(WellFormed(text));
  Require(IsValidUtf8(bytes) == WellFormed(bytes));
  Require(!WellFormed(bytes) || text == bytes);
  Require(ToValidUtf8(text) == text);
  return 0;
}
