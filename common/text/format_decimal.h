#pragma once

#include <stdint.h>

#include "common/text/bounded_text.h"

namespace qora {

constexpr uint32_t kDecimalCapacity = 33;
typedef BoundedText<char, kDecimalCapacity> DecimalText;

// Replaces the buffer's content by the unsigned decimal text of value (no sign, no leading zeros, no
// grouping) and returns the buffer's text, so the result can be passed straight on as a log piece.
const char* FormatDecimal(uint32_t value, DecimalText& buffer);

}  // namespace qora
