#include "common/crc32/crc32_cpu.h"

#include <cpuid.h>

namespace qora {
namespace {

// CPUID leaf 1, ECX.
constexpr unsigned kPclmulqdq = 1u << 1;
constexpr unsigned kSse41 = 1u << 19;
constexpr unsigned kOsXsave = 1u << 27;
constexpr unsigned kAvx = 1u << 28;
// CPUID leaf 1, EDX.
constexpr unsigned kSse2 = 1u << 26;
// CPUID leaf 7 sub-leaf 0, EBX and ECX.
constexpr unsigned kAvx2 = 1u << 5;
constexpr unsigned kAvx512F = 1u << 16;
constexpr unsigned kAvx512Bw = 1u << 30;
constexpr unsigned kAvx512Vl = 1u << 31;
constexpr unsigned kVpclmulqdq = 1u << 10;
// XCR0: the register state that the operating system saves on a task switch.
constexpr unsigned kXmmYmmState = 0x6u;
constexpr unsigned kZmmState = 0xE0u;

unsigned ReadXcr0() {
  unsigned low = 0;
  unsigned high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return low;
}

}  // namespace

CrcCpuFeatures ReadCrcCpuFeatures() {
  CrcCpuFeatures features = {false, false, false};
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
    return features;
  }
  features.pclmul = (edx & kSse2) != 0 && (ecx & kPclmulqdq) != 0 && (ecx & kSse41) != 0;
  if (!features.pclmul || (ecx & kOsXsave) == 0 || (ecx & kAvx) == 0) {
    return features;
  }
  const unsigned xcr0 = ReadXcr0();
  if ((xcr0 & kXmmYmmState) != kXmmYmmState) {
    return features;
  }
  unsigned ebx7 = 0, ecx7 = 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx7, &ecx7, &edx) == 0 || (ecx7 & kVpclmulqdq) == 0) {
    return features;
  }
  features.vpclmulAvx2 = (ebx7 & kAvx2) != 0;
  const unsigned avx512 = kAvx512F | kAvx512Bw | kAvx512Vl;
  features.vpclmulAvx512 = (ebx7 & avx512) == avx512 && (xcr0 & kZmmState) == kZmmState;
  return features;
}

CrcKernel ChooseCrcKernel(const CrcCpuFeatures& features) {
  if (features.vpclmulAvx512) return CrcByVpclmulAvx512Fold;
  if (features.vpclmulAvx2) return CrcByVpclmulAvx2Fold;
  if (features.pclmul) return CrcByPclmulFold;
  return CrcBySlicing8;
}

const char* CrcKernelName(CrcKernel kernel) {
  if (kernel == CrcByVpclmulAvx512Fold) return "vpclmul-avx512";
  if (kernel == CrcByVpclmulAvx2Fold) return "vpclmul-avx2";
  if (kernel == CrcByPclmulFold) return "pclmul";
  if (kernel == CrcBySlicing8) return "slicing-by-8";
  return "other";
}

}  // namespace qora
