// CRC-32 in memory: the byte table, the system zlib's crc32 and each kernel this CPU can run, over the
// same bytes, at two sizes: 64 KiB, which stays in the level-2 cache from one call to the next as the
// agent's read block does after the system has copied it there, and 1 MiB, which on most CPUs comes from
// further out. Google Benchmark reports bytes per second; the names are KERNEL/BYTES.
//   crc_memory_bench --chosen       prints only the name of the kernel the agent chooses on this CPU
//   crc_memory_bench --clmul-cost   prints how often this CPU starts a carry-less multiply, in cycles of
//                                   its own clock, and so the most any carry-less fold can reach here
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "common/crc32/crc32.h"
#include "common/crc32/crc32_cpu.h"

namespace {

constexpr size_t kLargeBytes = 1 << 20;
constexpr size_t kBlockBytes = 64 << 10;

// Page-aligned, as the agent's read buffer is.
const unsigned char* Buffer() {
  alignas(4096) static unsigned char bytes[kLargeBytes];
  static const bool filled = [] {
    std::mt19937 random(7);
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
    return true;
  }();
  (void)filled;
  return bytes;
}

size_t Bytes(const benchmark::State& state) { return static_cast<size_t>(state.range(0)); }

void Report(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Bytes(state)));
}

void ByteTable(benchmark::State& state) {
  qora::CrcCalculator calculator;
  qora::SetUpCrcCalculator(calculator);
  for (auto _ : state) {
    benchmark::DoNotOptimize(qora::CrcByByteTable(calculator.table, qora::kCrcPreset, Buffer(), Bytes(state)));
  }
  Report(state);
}

void Zlib(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(crc32(0L, Buffer(), static_cast<uInt>(Bytes(state))));
  }
  Report(state);
}

void Kernel(benchmark::State& state, qora::CrcKernel kernel) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(kernel(qora::kCrcPreset, Buffer(), Bytes(state)));
  }
  Report(state);
}

// Nanoseconds per repetition of `body`: the fastest tenth of many short trials, so that a moment when
// the machine's other work holds the core does not count.
template <typename Body>
double NanosecondsEach(Body body, int repetitions) {
  std::vector<double> trials;
  for (int trial = 0; trial < 400; ++trial) {
    const auto start = std::chrono::steady_clock::now();
    body();
    trials.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                     repetitions);
  }
  std::sort(trials.begin(), trials.end());
  return trials[trials.size() / 10];
}

constexpr int kLoops = 20000;

// One cycle of the core's clock: an add that waits for the one before it takes one.
double NanosecondsPerCycle() {
  return NanosecondsEach(
      [] {
        long value = 0;
        for (int i = 0; i < kLoops; ++i) {
          __asm__ volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                           "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
                           : "+r"(value));
        }
      },
      8 * kLoops);
}

// Eight multiplies that wait for nothing but their own previous result: enough in flight that only how
// often the CPU can start one limits them.
double NanosecondsPerPclmul() {
  return NanosecondsEach(
      [] {
        for (int i = 0; i < kLoops; ++i) {
          __asm__ volatile(
              "pclmulqdq $0, %%xmm8, %%xmm0\n\tpclmulqdq $0, %%xmm8, %%xmm1\n\t"
              "pclmulqdq $0, %%xmm8, %%xmm2\n\tpclmulqdq $0, %%xmm8, %%xmm3\n\t"
              "pclmulqdq $0, %%xmm8, %%xmm4\n\tpclmulqdq $0, %%xmm8, %%xmm5\n\t"
              "pclmulqdq $0, %%xmm8, %%xmm6\n\tpclmulqdq $0, %%xmm8, %%xmm7" ::
                  : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
        }
      },
      8 * kLoops);
}

double NanosecondsPerVpclmul(bool wide512) {
  if (wide512) {
    return NanosecondsEach(
        [] {
          for (int i = 0; i < kLoops; ++i) {
            __asm__ volatile(
                "vpclmulqdq $0, %%zmm8, %%zmm0, %%zmm0\n\tvpclmulqdq $0, %%zmm8, %%zmm1, %%zmm1\n\t"
                "vpclmulqdq $0, %%zmm8, %%zmm2, %%zmm2\n\tvpclmulqdq $0, %%zmm8, %%zmm3, %%zmm3\n\t"
                "vpclmulqdq $0, %%zmm8, %%zmm4, %%zmm4\n\tvpclmulqdq $0, %%zmm8, %%zmm5, %%zmm5\n\t"
                "vpclmulqdq $0, %%zmm8, %%zmm6, %%zmm6\n\tvpclmulqdq $0, %%zmm8, %%zmm7, %%zmm7\n\tvzeroupper" ::
                    : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
          }
        },
        8 * kLoops);
  }
  return NanosecondsEach(
      [] {
        for (int i = 0; i < kLoops; ++i) {
          __asm__ volatile(
              "vpclmulqdq $0, %%ymm8, %%ymm0, %%ymm0\n\tvpclmulqdq $0, %%ymm8, %%ymm1, %%ymm1\n\t"
              "vpclmulqdq $0, %%ymm8, %%ymm2, %%ymm2\n\tvpclmulqdq $0, %%ymm8, %%ymm3, %%ymm3\n\t"
              "vpclmulqdq $0, %%ymm8, %%ymm4, %%ymm4\n\tvpclmulqdq $0, %%ymm8, %%ymm5, %%ymm5\n\t"
              "vpclmulqdq $0, %%ymm8, %%ymm6, %%ymm6\n\tvpclmulqdq $0, %%ymm8, %%ymm7, %%ymm7\n\tvzeroupper" ::
                  : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
        }
      },
      8 * kLoops);
}

// Folding takes one 64-bit carry-less product per 8 bytes, whatever the lane width: a multiply of a
// 128-bit lane (two products) covers 16 bytes, of a 256-bit lane 32, of a 512-bit lane 64. So the
// rate at which the CPU starts them bounds every fold, however many lanes are in flight.
void PrintClmulCost(const qora::CrcCpuFeatures& features) {
  const double cycle = NanosecondsPerCycle();
  std::printf("core clock %.2f GHz\n", 1 / cycle);
  struct Width {
    const char* name;
    bool runs;
    double bytes;  // folded by one multiply
    double nanoseconds;
  } widths[] = {{"pclmul", features.pclmul, 16, 0},
                {"vpclmul-avx2", features.vpclmulAvx2, 32, 0},
                {"vpclmul-avx512", features.vpclmulAvx512, 64, 0}};
  for (Width& width : widths) {
    if (!width.runs) continue;
    width.nanoseconds = width.bytes == 16 ? NanosecondsPerPclmul() : NanosecondsPerVpclmul(width.bytes == 64);
    // Two multiplies per lane fold.
    const double bytesPerNanosecond = width.bytes / (2 * width.nanoseconds);
    std::printf("%s one multiply every %.2f cycles: at most %.1f bytes a cycle, %.1f GB/s, %.2f us per 64 KiB\n",
                width.name, width.nanoseconds / cycle, bytesPerNanosecond * cycle, bytesPerNanosecond,
                kBlockBytes / bytesPerNanosecond / 1000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const qora::CrcCpuFeatures features = qora::ReadCrcCpuFeatures();
  if (argc == 2 && std::string(argv[1]) == "--chosen") {
    std::cout << qora::CrcKernelName(qora::ChooseCrcKernel(features)) << "\n";
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--clmul-cost") {
    PrintClmulCost(features);
    return 0;
  }
  Buffer();
  const auto sizes = [](benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(static_cast<int64_t>(kBlockBytes))->Arg(static_cast<int64_t>(kLargeBytes));
  };
  benchmark::RegisterBenchmark("byte-table", ByteTable)->Apply(sizes);
  benchmark::RegisterBenchmark("zlib", Zlib)->Apply(sizes);
  benchmark::RegisterBenchmark("slicing-by-8", Kernel, qora::CrcBySlicing8)->Apply(sizes);
  if (features.pclmul) benchmark::RegisterBenchmark("pclmul", Kernel, qora::CrcByPclmulFold)->Apply(sizes);
  if (features.vpclmulAvx2) {
    benchmark::RegisterBenchmark("vpclmul-avx2", Kernel, qora::CrcByVpclmulAvx2Fold)->Apply(sizes);
  }
  if (features.vpclmulAvx512) {
    benchmark::RegisterBenchmark("vpclmul-avx512", Kernel, qora::CrcByVpclmulAvx512Fold)->Apply(sizes);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
