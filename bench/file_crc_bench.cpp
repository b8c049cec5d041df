// Under Wine: the agent's own file CRC against a plain loop that reads the same files the same way
// (64 KiB ReadFile calls into a page-aligned buffer, sequential-scan hint) and computes nothing.
//   file_crc_bench read DIR         one read-only pass over the files of DIR
//   file_crc_bench crc DIR          one pass of the agent's ComputeFileCrc over them
//   file_crc_bench both DIR ROUNDS  rounds of both: file by file, the read-only loop and the agent's
//                                   CRC in turn (which goes first alternates), so that both meet the
//                                   same moments of a busy machine; each round prints its two sums
//   file_crc_bench profile DIR      where the time of one 64 KiB block goes (medians over all blocks):
//                                   "profile read-only US", "profile crc-read US", "profile fold US",
//                                   the same as means ("profile read-only-mean US" ...), which is what
//                                   the sums of whole passes hold, moments when the machine's other work
//                                   holds the core included; then "offset N US" for the read-only loop
//                                   into a buffer N bytes past a page boundary
// Each pass prints one line: its name, seconds and bytes. Timing is inside the program, so the start-up
// of the Wine process is not counted. The first line names the CRC kernel in use.
//
// QORA_BENCH_CRC_KERNEL=vpclmul-avx512|vpclmul-avx2|pclmul|slicing-by-8 makes the CRC passes use that
// kernel instead of the one the CPU's features choose, so that a machine can measure the paths of
// smaller CPUs too. Only this benchmark reads it; the agent always chooses by the CPU.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/crc32/crc32.h"
#include "common/crc32/crc32_cpu.h"
#include "verification/win/file_crc.h"

namespace {

constexpr DWORD kReadBlockBytes = 65536;
constexpr size_t kPageBytes = 4096;
// The read-only loop's buffer, with room for the offsets the profile tries; page-aligned, as the
// agent's own is.
alignas(kPageBytes) unsigned char readBuffer[kReadBlockBytes + kPageBytes];

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> files;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return files;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) files.push_back(dir + "\\" + found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  std::sort(files.begin(), files.end());
  return files;
}

double Now() {
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

HANDLE OpenForReading(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    std::exit(1);
  }
  return file;
}

// The read-only loop over one file; with `calls`, the time of every full block's ReadFile goes there.
unsigned long long ReadOnly(const std::string& path, size_t offset = 0, std::vector<double>* calls = NULL) {
  HANDLE file = OpenForReading(path);
  unsigned long long total = 0;
  for (;;) {
    DWORD got = 0;
    const double start = calls != NULL ? Now() : 0;
    if (!ReadFile(file, readBuffer + offset, kReadBlockBytes, &got, NULL) || got == 0) break;
    if (calls != NULL && got == kReadBlockBytes) calls->push_back(Now() - start);
    total += got;
  }
  CloseHandle(file);
  return total;
}

unsigned long long FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The kernel the CRC passes use: the agent's own choice, unless the environment forces one that this
// CPU can run.
qora::CrcKernel BenchKernel() {
  static qora::CrcCalculator calculator;
  qora::SetUpCrcCalculator(calculator);
  const char* wanted = std::getenv("QORA_BENCH_CRC_KERNEL");
  if (wanted == NULL || *wanted == '\0') return calculator.kernel;
  const qora::CrcCpuFeatures features = qora::ReadCrcCpuFeatures();
  const struct {
    qora::CrcKernel kernel;
    bool runs;
  } kernels[] = {{qora::CrcByVpclmulAvx512Fold, features.vpclmulAvx512},
                 {qora::CrcByVpclmulAvx2Fold, features.vpclmulAvx2},
                 {qora::CrcByPclmulFold, features.pclmul},
                 {qora::CrcBySlicing8, true}};
  for (const auto& candidate : kernels) {
    if (std::strcmp(wanted, qora::CrcKernelName(candidate.kernel)) != 0) continue;
    if (candidate.runs) return candidate.kernel;
    std::fprintf(stderr, "this CPU cannot run %s\n", wanted);
    std::exit(2);
  }
  std::fprintf(stderr, "unknown kernel %s\n", wanted);
  std::exit(2);
}

qora::CrcCalculator& Calculator(qora::CrcKernel kernel) {
  static qora::CrcCalculator calculator;
  qora::SetUpCrcCalculator(calculator);
  calculator.kernel = kernel;
  return calculator;
}

// The agent's own file CRC of one file; its size in bytes.
unsigned long long AgentCrc(const std::string& path, qora::CrcCalculator& calculator) {
  uint32_t crc = 0;
  if (!qora::ComputeFileCrc(calculator, path.c_str(), crc)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), calculator.lastError.chars);
    std::exit(1);
  }
  return FileSize(path);
}

void Print(const char* name, double seconds, unsigned long long bytes) {
  std::printf("%s %.6f %llu\n", name, seconds, bytes);
  std::fflush(stdout);
}

void Pass(const char* mode, const std::vector<std::string>& files, qora::CrcKernel kernel) {
  qora::CrcCalculator& calculator = Calculator(kernel);
  unsigned long long bytes = 0;
  const double start = Now();
  for (const std::string& file : files) bytes += mode[0] == 'r' ? ReadOnly(file) : AgentCrc(file, calculator);
  Print(mode, Now() - start, bytes);
}

// One round of both, file by file.
void Round(const std::vector<std::string>& files, qora::CrcKernel kernel, int round) {
  qora::CrcCalculator& calculator = Calculator(kernel);
  double readSeconds = 0;
  double crcSeconds = 0;
  unsigned long long readBytes = 0;
  unsigned long long crcBytes = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool readTurn = (static_cast<size_t>(turn + round) + i) % 2 == 0;
      const double start = Now();
      if (readTurn) {
        readBytes += ReadOnly(files[i]);
        readSeconds += Now() - start;
      } else {
        crcBytes += AgentCrc(files[i], calculator);
        crcSeconds += Now() - start;
      }
    }
  }
  Print("read", readSeconds, readBytes);
  Print("crc", crcSeconds, crcBytes);
}

double MeanMicroseconds(const std::vector<double>& seconds) {
  if (seconds.empty()) return 0;
  double sum = 0;
  for (const double one : seconds) sum += one;
  return sum / static_cast<double>(seconds.size()) * 1e6;
}

double MedianMicroseconds(std::vector<double> seconds) {
  if (seconds.empty()) return 0;
  const auto middle = seconds.begin() + static_cast<std::ptrdiff_t>(seconds.size() / 2);
  std::nth_element(seconds.begin(), middle, seconds.end());
  return *middle * 1e6;
}

// The agent's loop again (ReadFile, then the kernel, block by block), timing each part of each block.
void Profile(const std::vector<std::string>& files, qora::CrcKernel kernel) {
  alignas(kPageBytes) static unsigned char block[kReadBlockBytes];
  std::vector<double> readOnly;
  std::vector<double> crcRead;
  std::vector<double> fold;
  for (const std::string& path : files) {
    ReadOnly(path, 0, &readOnly);
    HANDLE file = OpenForReading(path);
    uint32_t crc = qora::kCrcPreset;
    for (;;) {
      DWORD got = 0;
      const double start = Now();
      if (!ReadFile(file, block, kReadBlockBytes, &got, NULL) || got == 0) break;
      const double read = Now();
      crc = kernel(crc, block, got);
      if (got == kReadBlockBytes) {
        crcRead.push_back(read - start);
        fold.push_back(Now() - read);
      }
    }
    CloseHandle(file);
    if (crc == 0x12345678u) std::printf(" ");  // keeps the CRC from being optimised away
  }
  std::printf("profile read-only %.3f\nprofile crc-read %.3f\nprofile fold %.3f\n", MedianMicroseconds(readOnly),
              MedianMicroseconds(crcRead), MedianMicroseconds(fold));
  std::printf("profile read-only-mean %.3f\nprofile crc-read-mean %.3f\nprofile fold-mean %.3f\n",
              MeanMicroseconds(readOnly), MeanMicroseconds(crcRead), MeanMicroseconds(fold));
  const size_t offsets[] = {0, 16, 64, 96, 1408};
  for (const size_t offset : offsets) {
    std::vector<double> calls;
    for (size_t i = 0; i < files.size() && i < 16; ++i) ReadOnly(files[i], offset, &calls);
    std::printf("offset %u %.3f\n", static_cast<unsigned>(offset), MedianMicroseconds(calls));
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: file_crc_bench read|crc|both|profile DIR [ROUNDS]\n");
    return 2;
  }
  const std::string mode = argv[1];
  const std::vector<std::string> files = FilesIn(argv[2]);
  if (files.empty()) {
    std::fprintf(stderr, "no files in %s\n", argv[2]);
    return 1;
  }
  const qora::CrcKernel kernel = BenchKernel();
  std::printf("kernel %s\n", qora::CrcKernelName(kernel));
  if (mode == "both") {
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
    for (int round = 0; round < rounds; ++round) Round(files, kernel, round);
  } else if (mode == "profile") {
    Profile(files, kernel);
  } else {
    Pass(mode == "crc" ? "crc" : "read", files, kernel);
  }
  return 0;
}
