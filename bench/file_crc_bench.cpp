// Under Wine: the agent's own file CRC against a plain loop that reads the same files the same way
// (64 KiB ReadFile calls, sequential-scan hint) and computes nothing.
//   file_crc_bench read DIR         one read-only pass over the files of DIR
//   file_crc_bench crc DIR          one pass of the agent's ComputeFileCrc over them
//   file_crc_bench both DIR ROUNDS  rounds of both, alternating which goes first
// Each pass prints one line: its name, seconds and bytes. Timing is inside the program, so the start-up
// of the Wine process is not counted.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/crc32/crc32.h"
#include "verification/win/file_crc.h"

namespace {

constexpr DWORD kReadBlockBytes = 65536;
unsigned char readBuffer[kReadBlockBytes];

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

unsigned long long ReadOnly(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    std::exit(1);
  }
  unsigned long long total = 0;
  DWORD got = 0;
  while (ReadFile(file, readBuffer, kReadBlockBytes, &got, NULL) && got > 0) total += got;
  CloseHandle(file);
  return total;
}

unsigned long long FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void Pass(const char* mode, const std::vector<std::string>& files) {
  static qora::CrcCalculator calculator;
  qora::SetUpCrcCalculator(calculator);
  unsigned long long bytes = 0;
  unsigned checksum = 0;
  const double start = Now();
  for (const std::string& file : files) {
    if (mode[0] == 'r') {
      bytes += ReadOnly(file);
    } else {
      uint32_t crc = 0;
      if (!qora::ComputeFileCrc(calculator, file.c_str(), crc)) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), calculator.lastError.chars);
        std::exit(1);
      }
      checksum ^= crc;
      bytes += FileSize(file);
    }
  }
  const double seconds = Now() - start;
  std::printf("%s %.6f %llu\n", mode, seconds, bytes);
  std::fflush(stdout);
  (void)checksum;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: file_crc_bench read|crc|both DIR [ROUNDS]\n");
    return 2;
  }
  const std::string mode = argv[1];
  const std::vector<std::string> files = FilesIn(argv[2]);
  if (files.empty()) {
    std::fprintf(stderr, "no files in %s\n", argv[2]);
    return 1;
  }
  if (mode == "both") {
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
    for (int round = 0; round < rounds; ++round) {
      Pass(round % 2 == 0 ? "read" : "crc", files);
      Pass(round % 2 == 0 ? "crc" : "read", files);
    }
  } else {
    Pass(mode == "crc" ? "crc" : "read", files);
  }
  return 0;
}
