#pragma once

#include <stdint.h>

#include "common/text/bounded_text.h"

namespace qora {

// "65535.65535.65535.65535" and the terminator.
constexpr uint32_t kClientVersionCapacity = 24;
typedef BoundedText<char, kClientVersionCapacity> ClientVersionText;

// The file version of a version resource (its two 32-bit halves, most significant first) as four
// decimal numbers joined by dots: 0x00040002, 0x0001038B is "4.2.1.907". Returns the text.
const char* FormatFileVersion(uint32_t mostSignificant, uint32_t leastSignificant, ClientVersionText& version);

}  // namespace qora
