// Every CRC kernel this CPU can run against the byte table, on the same bytes, the same split points
// and the same starting register.
#include <vector>

#include "fuzz_input.h"
#include "common/crc32/crc32.h"
#include "common/crc32/crc32_cpu.h"

namespace {

struct Kernels {
  qora::CrcCalculator calculator;
  std::vector<qora::CrcKernel> runnable;
};

const Kernels& Setup() {
  static const Kernels kernels = [] {
    Kernels k;
    qora::SetUpCrcCalculator(k.calculator);
    const qora::CrcCpuFeatures features = qora::ReadCrcCpuFeatures();
    k.runnable.push_back(qora::CrcBySlicing8);
    if (features.pclmul) k.runnable.push_back(qora::CrcByPclmulFold);
    if (features.vpclmulAvx2) k.runnable.push_back(qora::CrcByVpclmulAvx2Fold);
    if (features.vpclmulAvx512) k.runnable.push_back(qora::CrcByVpclmulAvx512Fold);
    return k;
  }();
  return kernels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Kernels& kernels = Setup();
  qora::fuzz::FuzzInput input(data, size);
  const uint32_t start = input.Number();
  // Up to three split points, each a share of what is left.
  uint8_t shares[3] = {input.Byte(), input.Byte(), input.Byte()};
  // The bytes in a block of exactly their size, so that AddressSanitizer sees a read past the end.
  const std::vector<uint8_t> bytes = input.Rest();

  const uint32_t expected = qora::CrcByByteTable(kernels.calculator.table, start, bytes.data(), bytes.size());
  for (qora::CrcKernel kernel : kernels.runnable) {
    QORA_REQUIRE(kernel(start, bytes.data(), bytes.size()) == expected);
    uint32_t crc = start;
    size_t done = 0;
    for (uint8_t share : shares) {
      const size_t piece = (bytes.size() - done) * share / 255;
      crc = kernel(crc, bytes.data() + done, piece);
      done += piece;
    }
    crc = kernel(crc, bytes.data() + done, bytes.size() - done);
    QORA_REQUIRE(crc == expected);
  }
  return 0;
}
