#pragma once

#include <stdint.h>

namespace qora {

constexpr uint32_t kDefaultTimeUnitMillis = 1000;
constexpr uint32_t kTimeUnitValueCapacity = 16;  // QORA_QA_ONE_SECOND_MILLIS: 15 characters and the NUL

// The time unit that QORA_QA_ONE_SECOND_MILLIS asks for: the run of decimal digits at its start. No
// digit, a value of 0, or a number past 32 bits gives the default.
uint32_t ParseTimeUnit(const char* value);

}  // namespace qora
