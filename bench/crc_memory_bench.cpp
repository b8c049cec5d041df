// CRC-32 in memory: the byte table, the system zlib's crc32 and each kernel this CPU can run, over the
// same buffer. Google Benchmark reports bytes per second. With --chosen, prints only the name of the
// kernel that the agent chooses on this CPU.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "common/crc32/crc32.h"
#include "common/crc32/crc32_cpu.h"

namespace {

constexpr size_t kBufferBytes = 1 << 20;

const std::vector<unsigned char>& Buffer() {
  static const std::vector<unsigned char> bytes = [] {
    std::vector<unsigned char> filled(kBufferBytes);
    std::mt19937 random(7);
    for (unsigned char& byte : filled) byte = static_cast<unsigned char>(random());
    return filled;
  }();
  return bytes;
}

void Report(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBufferBytes));
}

void ByteTable(benchmark::State& state) {
  qora::CrcCalculator calculator;
  qora::SetUpCrcCalculator(calculator);
  for (auto _ : state) {
    benchmark::DoNotOptimize(qora::CrcByByteTable(calculator.table, qora::kCrcPreset, Buffer().data(), kBufferBytes));
  }
  Report(state);
}

void Zlib(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(crc32(0L, Buffer().data(), static_cast<uInt>(kBufferBytes)));
  }
  Report(state);
}

void Kernel(benchmark::State& state, qora::CrcKernel kernel) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(kernel(qora::kCrcPreset, Buffer().data(), kBufferBytes));
  }
  Report(state);
}

}  // namespace

int main(int argc, char** argv) {
  const qora::CrcCpuFeatures features = qora::ReadCrcCpuFeatures();
  if (argc == 2 && std::string(argv[1]) == "--chosen") {
    std::cout << qora::CrcKernelName(qora::ChooseCrcKernel(features)) << "\n";
    return 0;
  }
  benchmark::RegisterBenchmark("byte-table", ByteTable);
  benchmark::RegisterBenchmark("zlib", Zlib);
  benchmark::RegisterBenchmark("slicing-by-8", Kernel, qora::CrcBySlicing8);
  if (features.pclmul) benchmark::RegisterBenchmark("pclmul", Kernel, qora::CrcByPclmulFold);
  if (features.vpclmulAvx2) benchmark::RegisterBenchmark("vpclmul-avx2", Kernel, qora::CrcByVpclmulAvx2Fold);
  if (features.vpclmulAvx512) benchmark::RegisterBenchmark("vpclmul-avx512", Kernel, qora::CrcByVpclmulAvx512Fold);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
