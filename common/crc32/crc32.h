#pragma once

#include <stdint.h>

#include "common/text/bounded_text.h"
#include "common/crc32/crc32_kernels.h"

namespace qora {

constexpr uint32_t kCrcErrorCapacity = 311;
constexpr uint32_t kCrcPreset = 0xFFFFFFFF;

// Computes the standard CRC-32 (IEEE 802.3, the value zlib's crc32 gives) of whole files. The caller
// reads lastError after a failed computation; a success leaves it as it was.
struct CrcCalculator {
  uint32_t table[256];
  BoundedText<char, kCrcErrorCapacity> lastError;
  CrcKernel kernel;  // the fastest way this CPU offers, chosen once when the calculator is set up
};

// Fills the byte table, empties the last-error text and chooses the kernel for this CPU.
void SetUpCrcCalculator(CrcCalculator& calculator);

// Takes the CRC register over `count` more bytes with the calculator's kernel. A computation starts
// the register at kCrcPreset and complements it at the end; any split of the bytes between calls
// gives the same register.
uint32_t UpdateCrc(const CrcCalculator& calculator, uint32_t crc, const unsigned char* bytes, uint32_t count);

}  // namespace qora
