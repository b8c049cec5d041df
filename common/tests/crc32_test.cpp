#include <gtest/gtest.h>

#include <string>

#include "common/crc32/crc32.h"

namespace qora {
namespace {

uint32_t Crc(const CrcCalculator& calculator, const std::string& bytes) {
  return ~UpdateCrc(calculator, kCrcPreset, reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<uint32_t>(bytes.size()));
}

TEST(Crc32, GivesTheStandardValues) {
  CrcCalculator calculator;
  SetUpCrcCalculator(calculator);
  EXPECT_EQ(Crc(calculator, ""), 0u);
  EXPECT_EQ(Crc(calculator, "123456789"), 3421780262u);  // the check value, 0xCBF43926
  EXPECT_EQ(Crc(calculator, "abc"), 891568578u);
  EXPECT_EQ(Crc(calculator, "The quick brown fox jumps over the lazy dog"), 0x414FA339u);
  EXPECT_EQ(Crc(calculator, std::string("\0", 1)), 0xD202EF8Du);
  // The reflected table of the polynomial 0x04C11DB7.
  EXPECT_EQ(calculator.table[0], 0u);
  EXPECT_EQ(calculator.table[1], 0x77073096u);
  EXPECT_EQ(calculator.table[128], 0xEDB88320u);
  EXPECT_EQ(calculator.table[255], 0x2D02EF8Du);
  EXPECT_STREQ(calculator.lastError.chars, "");
}

TEST(Crc32, DoesNotDependOnHowTheBytesAreSplit) {
  CrcCalculator calculator;
  SetUpCrcCalculator(calculator);
  std::string bytes;
  for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>((i * 7919) >> 3));
  const uint32_t whole = Crc(calculator, bytes);
  for (size_t split : {size_t(1), size_t(65535), size_t(65536), size_t(65537)}) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    uint32_t crc = UpdateCrc(calculator, kCrcPreset, data, static_cast<uint32_t>(split));
    crc = UpdateCrc(calculator, crc, data + split, static_cast<uint32_t>(bytes.size() - split));
    EXPECT_EQ(~crc, whole) << split;
  }
}

}  // namespace
}  // namespace qora
