#pragma once

#include <stdint.h>

namespace qora {

// The run's time unit in milliseconds: 1000, or what QORA_QA_ONE_SECOND_MILLIS sets. Every sleep of a
// run is a whole number of these units.
uint32_t OneSecondMillis();

}  // namespace qora
