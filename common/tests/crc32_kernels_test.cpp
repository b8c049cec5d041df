// Every CRC kernel against the byte table, called directly, on the kernels this CPU can run.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "common/crc32/crc32.h"
#include "common/crc32/crc32_cpu.h"

namespace qora {
namespace {

struct KernelCase {
  const char* name;
  CrcKernel kernel;
  bool (*runsHere)(const CrcCpuFeatures&);
};

const KernelCase kKernels[] = {
    {"slicing8", CrcBySlicing8, [](const CrcCpuFeatures&) { return true; }},
    {"pclmul", CrcByPclmulFold, [](const CrcCpuFeatures& f) { return f.pclmul; }},
    {"vpclmulAvx2", CrcByVpclmulAvx2Fold, [](const CrcCpuFeatures& f) { return f.vpclmulAvx2; }},
    {"vpclmulAvx512", CrcByVpclmulAvx512Fold, [](const CrcCpuFeatures& f) { return f.vpclmulAvx512; }},
};

class CrcKernelTest : public ::testing::TestWithParam<KernelCase> {
 protected:
  void SetUp() override {
    if (!GetParam().runsHere(ReadCrcCpuFeatures())) {
      GTEST_SKIP() << GetParam().name << " needs instructions this CPU or system does not offer";
    }
    SetUpCrcCalculator(calculator_);
    bytes_.resize((1u << 20) + 1024);  // room for every length and offset below
    std::mt19937 random(0x51ced);
    for (unsigned char& byte : bytes_) byte = static_cast<unsigned char>(random());
  }
  uint32_t Reference(uint32_t crc, const unsigned char* bytes, size_t count) const {
    return CrcByByteTable(calculator_.table, crc, bytes, count);
  }
  uint32_t Kernel(uint32_t crc, const unsigned char* bytes, size_t count) const {
    return GetParam().kernel(crc, bytes, count);
  }

  CrcCalculator calculator_;
  std::vector<unsigned char> bytes_;
};

TEST_P(CrcKernelTest, EqualsTheByteTableForEveryShortLengthAtEveryAlignment) {
  for (size_t offset = 0; offset < 64; ++offset) {
    for (size_t length = 0; length <= 300; ++length) {
      const unsigned char* bytes = bytes_.data() + offset;
      ASSERT_EQ(Kernel(kCrcPreset, bytes, length), Reference(kCrcPreset, bytes, length))
          << "offset " << offset << ", length " << length;
    }
  }
}

TEST_P(CrcKernelTest, EqualsTheByteTableAroundBlockEdgesUpToOneMebibyte) {
  std::vector<size_t> lengths;
  for (size_t edge : {16u, 32u, 64u, 128u, 256u, 512u, 1024u, 4096u, 65536u, 1u << 20}) {
    for (size_t delta = 0; delta <= 18 && delta <= edge; ++delta) {
      lengths.push_back(edge - delta);
      lengths.push_back(edge + delta);
    }
  }
  for (size_t length : lengths) {
    for (size_t offset : {0u, 1u, 7u, 33u}) {
      ASSERT_EQ(Kernel(kCrcPreset, bytes_.data() + offset, length), Reference(kCrcPreset, bytes_.data() + offset, length))
          << "offset " << offset << ", length " << length;
    }
  }
}

TEST_P(CrcKernelTest, ChainsOverRandomSplitsFromAnyStartingRegister) {
  std::mt19937 random(0xc4a1);
  for (int round = 0; round < 200; ++round) {
    const size_t length = random() % 20000;
    const uint32_t start = static_cast<uint32_t>(random());
    const uint32_t expected = Reference(start, bytes_.data(), length);
    uint32_t crc = start;
    size_t done = 0;
    while (done < length) {
      const size_t piece = std::min<size_t>(length - done, random() % 700);
      crc = Kernel(crc, bytes_.data() + done, piece);
      done += piece;
    }
    ASSERT_EQ(crc, expected) << "round " << round << ", length " << length;
  }
}

std::string KernelName(const ::testing::TestParamInfo<KernelCase>& kernel) { return kernel.param.name; }

INSTANTIATE_TEST_SUITE_P(EveryKernel, CrcKernelTest, ::testing::ValuesIn(kKernels), KernelName);

TEST(CrcKernelChoice, TakesTheWidestFoldTheFeaturesAllow) {
  const struct {
    CrcCpuFeatures features;
    CrcKernel expected;
  } cases[] = {
      {{false, false, false}, CrcBySlicing8},
      {{true, false, false}, CrcByPclmulFold},
      {{true, true, false}, CrcByVpclmulAvx2Fold},
      {{true, true, true}, CrcByVpclmulAvx512Fold},
      {{true, false, true}, CrcByVpclmulAvx512Fold},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseCrcKernel(c.features), c.expected) << CrcKernelName(c.expected);
  }
}

TEST(CrcKernelChoice, TheCalculatorRunsTheKernelChosenForThisCpu) {
  CrcCalculator calculator;
  SetUpCrcCalculator(calculator);
  EXPECT_EQ(calculator.kernel, ChooseCrcKernel(ReadCrcCpuFeatures()));
  std::cout << "CRC kernel on this CPU: " << CrcKernelName(calculator.kernel) << "\n";
}

}  // namespace
}  // namespace qora
