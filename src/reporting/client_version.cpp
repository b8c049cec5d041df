#include "reporting/client_version.h"

#include "common/text/format_decimal.h"

namespace qora {

const char* FormatFileVersion(uint32_t mostSignificant, uint32_t leastSignificant, ClientVersionText& version) {
  const uint32_t parts[4] = {mostSignificant >> 16, mostSignificant & 0xFFFF, leastSignificant >> 16,
                             leastSignificant & 0xFFFF};
  EmptyText(version);
  for (uint32_t i = 0; i < 4; ++i) {
    if (i != 0) AppendBounded(version, ".");
    DecimalText digits;
    AppendBounded(version, FormatDecimal(parts[i], digits));
  }
  return version.chars;
}

}  // namespace qora
