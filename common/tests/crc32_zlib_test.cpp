// Native only: the CRC-32 against zlib's crc32 over many lengths and contents.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "common/crc32/crc32.h"

namespace qora {
namespace {

TEST(Crc32, EqualsZlibForAnyBytes) {
  CrcCalculator calculator;
  SetUpCrcCalculator(calculator);
  std::mt19937 random(20261216);
  for (uint32_t length : {0u, 1u, 2u, 3u, 7u, 8u, 15u, 16u, 63u, 64u, 255u, 256u, 4095u, 65535u, 65536u, 65537u,
                          200000u}) {
    std::vector<unsigned char> bytes(length);
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
    const uint32_t expected = static_cast<uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
    EXPECT_EQ(~UpdateCrc(calculator, kCrcPreset, bytes.data(), length), expected) << length;
  }
}

}  // namespace
}  // namespace qora
