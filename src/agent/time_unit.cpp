#include "agent/time_unit.h"

namespace qora {

uint32_t ParseTimeUnit(const char* value) {
  uint64_t millis = 0;
  for (const char* digit = value; *digit >= '0' && *digit <= '9'; ++digit) {
    millis = millis * 10 + static_cast<uint32_t>(*digit - '0');
    if (millis > UINT32_MAX) {
      return kDefaultTimeUnitMillis;
    }
  }
  return millis == 0 ? kDefaultTimeUnitMillis : static_cast<uint32_t>(millis);
}

}  // namespace qora
