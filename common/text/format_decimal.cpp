#include "common/text/format_decimal.h"

namespace qora {

const char* FormatDecimal(uint32_t value, DecimalText& buffer) {
  EmptyText(buffer);
  if (value == 0) {
    AppendBounded(buffer, "0");
    return buffer.chars;
  }

  char leastSignificantFirst[32];
  uint32_t count = 0;
  while (value != 0) {
    leastSignificantFirst[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  char digits[33];
  for (uint32_t i = 0; i < count; ++i) {
    digits[i] = leastSignificantFirst[count - 1 - i];
  }
  digits[count] = 0;
  AppendBounded(buffer, digits);
  return buffer.chars;
}

}  // namespace qora
