#include "common/crc32/crc32_kernels.h"

namespace qora {
namespace {

constexpr uint32_t kReflectedPolynomial = 0xEDB88320u;

// Table k gives the register's change for a byte followed by k zero bytes, so that eight bytes can be
// looked up at once. Built by the compiler: nothing to set up and nothing shared that can change.
struct SlicingTables {
  uint32_t entries[8][256];
};

constexpr SlicingTables MakeSlicingTables() {
  SlicingTables tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i;
    for (int step = 0; step < 8; ++step) {
      value = (value & 1u) != 0 ? (value >> 1) ^ kReflectedPolynomial : value >> 1;
    }
    tables.entries[0][i] = value;
  }
  for (uint32_t k = 1; k < 8; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t previous = tables.entries[k - 1][i];
      tables.entries[k][i] = (previous >> 8) ^ tables.entries[0][previous & 0xFFu];
    }
  }
  return tables;
}

constexpr SlicingTables kSlicing = MakeSlicingTables();

uint32_t LoadLittleEndian32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

uint32_t CrcByByteTable(const uint32_t (&table)[256], uint32_t crc, const unsigned char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    crc = (crc >> 8) ^ table[(crc ^ bytes[i]) & 0xFFu];
  }
  return crc;
}

uint32_t CrcBySlicing8(uint32_t crc, const unsigned char* bytes, size_t count) {
  const uint32_t(&t)[8][256] = kSlicing.entries;
  while (count >= 8) {
    const uint32_t one = LoadLittleEndian32(bytes) ^ crc;
    const uint32_t two = LoadLittleEndian32(bytes + 4);
    crc = t[7][one & 0xFFu] ^ t[6][(one >> 8) & 0xFFu] ^ t[5][(one >> 16) & 0xFFu] ^ t[4][one >> 24] ^
          t[3][two & 0xFFu] ^ t[2][(two >> 8) & 0xFFu] ^ t[1][(two >> 16) & 0xFFu] ^ t[0][two >> 24];
    bytes += 8;
    count -= 8;
  }
  while (count > 0) {
    crc = (crc >> 8) ^ t[0][(crc ^ *bytes) & 0xFFu];
    ++bytes;
    --count;
  }
  return crc;
}

}  // namespace qora
