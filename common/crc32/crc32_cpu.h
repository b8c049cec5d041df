#pragma once

#include "common/crc32/crc32_kernels.h"

namespace qora {

// What the CPU offers, and the operating system has enabled, for the CRC kernels.
struct CrcCpuFeatures {
  bool pclmul;         // PCLMULQDQ with SSE4.1
  bool vpclmulAvx2;    // VPCLMULQDQ with AVX2, the 256-bit registers saved by the system
  bool vpclmulAvx512;  // VPCLMULQDQ with AVX-512 F, BW and VL, the 512-bit registers saved by the system
};

// Asks this CPU (CPUID) and its operating system (XGETBV). Assumes nothing at compile time.
CrcCpuFeatures ReadCrcCpuFeatures();

// The fastest kernel that these features can run.
CrcKernel ChooseCrcKernel(const CrcCpuFeatures& features);

// A short name of a kernel, for benchmarks and reports.
const char* CrcKernelName(CrcKernel kernel);

}  // namespace qora
