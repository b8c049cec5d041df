#include "common/crc32/crc32.h"

#include "common/crc32/crc32_cpu.h"

namespace qora {
namespace {

constexpr uint32_t kPolynomial = 0x04C11DB7;

uint32_t ReverseBits(uint32_t value, uint32_t width) {
  uint32_t reversed = 0;
  for (uint32_t bit = 0; bit < width; ++bit) {
    reversed = (reversed << 1) | ((value >> bit) & 1u);
  }
  return reversed;
}

// Entry i of the reflected table: i, bit-reversed into the top byte, taken through eight steps of the
// polynomial, and the result reversed again.
uint32_t TableEntry(uint32_t i) {
  uint32_t value = ReverseBits(i, 8) << 24;
  for (int step = 0; step < 8; ++step) {
    value = (value & 0x80000000u) != 0 ? (value << 1) ^ kPolynomial : value << 1;
  }
  return ReverseBits(value, 32);
}

}  // namespace

void SetUpCrcCalculator(CrcCalculator& calculator) {
  for (uint32_t i = 0; i < 256; ++i) {
    calculator.table[i] = TableEntry(i);
  }
  EmptyText(calculator.lastError);
  calculator.kernel = ChooseCrcKernel(ReadCrcCpuFeatures());
}

uint32_t UpdateCrc(const CrcCalculator& calculator, uint32_t crc, const unsigned char* bytes, uint32_t count) {
  return calculator.kernel(crc, bytes, count);
}

}  // namespace qora
