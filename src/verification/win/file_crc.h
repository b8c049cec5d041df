#pragma once

#include <stdint.h>

#include "common/crc32/crc32.h"

namespace qora {

// The CRC-32 of the whole file at `path` (ANSI code page; relative to the current directory). On
// failure returns false and describes it in the calculator's lastError; `crc` is then meaningless.
// Not reentrant: every computation reads through one static buffer.
bool ComputeFileCrc(CrcCalculator& calculator, const char* path, uint32_t& crc);

}  // namespace qora
