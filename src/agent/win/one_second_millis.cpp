#include "agent/win/one_second_millis.h"

#include <windows.h>

#include "agent/time_unit.h"

namespace qora {

uint32_t OneSecondMillis() {
  char value[kTimeUnitValueCapacity];
  const DWORD length = GetEnvironmentVariableA("QORA_QA_ONE_SECOND_MILLIS", value, kTimeUnitValueCapacity);
  if (length == 0 || length >= kTimeUnitValueCapacity) {
    return kDefaultTimeUnitMillis;  // unset, empty, or too long to have been read at all
  }
  return ParseTimeUnit(value);
}

}  // namespace qora
