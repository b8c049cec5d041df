// qora-manifest's reading at several read sizes, over the files of one folder in the page cache:
//   manifest_read_bench DIR KIB...
// For each size, in the order given, two passes over every file of DIR:
//   read KIB SECONDS BYTES CALL
//                            one thread reading each file through a page-aligned buffer of that size and
//                            computing nothing, as cat does; CALL is the median time of one read call in
//                            seconds, which a busy machine disturbs far less than the pass's time;
//   crc KIB SECONDS BYTES    the tool's own CRC work (one thread per processor, as create and verify run
//                            it) reading that size at a time.
// Then one pass of the first kind at the tool's own read size through a buffer 16 bytes past a page
// boundary, where malloc puts a large buffer: "read-malloc KIB SECONDS BYTES CALL". scripts/bench-manifest
// runs it between cat and the real program, round by round.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "crc_jobs.h"

namespace {
namespace fs = std::filesystem;
using qora::manifest::ReadBuffer;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads every file through `buffer`; the time of each full-size read call goes into `calls`.
std::uint64_t ReadAll(const std::vector<fs::path>& paths, unsigned char* buffer, std::size_t size,
                      std::vector<double>& calls) {
  std::uint64_t total = 0;
  for (const fs::path& path : paths) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
      std::perror(path.c_str());
      std::exit(1);
    }
    for (;;) {
      const auto start = std::chrono::steady_clock::now();
      const ssize_t got = read(file, buffer, size);
      const double seconds = Seconds(start);
      if (got <= 0) break;
      if (static_cast<std::size_t>(got) == size) calls.push_back(seconds);
      total += static_cast<std::uint64_t>(got);
    }
    close(file);
  }
  return total;
}

void ReadPass(const char* name, const std::vector<fs::path>& paths, std::size_t kib, std::size_t offset) {
  const ReadBuffer buffer(kib * 1024 + offset);
  std::vector<double> calls;
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t bytes = ReadAll(paths, buffer.data() + offset, kib * 1024, calls);
  const double seconds = Seconds(start);
  const auto middle = calls.begin() + static_cast<std::ptrdiff_t>(calls.size() / 2);
  std::nth_element(calls.begin(), middle, calls.end());
  std::printf("%s %zu %.6f %llu %.9f\n", name, kib, seconds, static_cast<unsigned long long>(bytes),
              calls.empty() ? 0.0 : *middle);
}

void CrcPass(const std::vector<fs::path>& paths, const std::vector<std::uint64_t>& sizes, std::size_t kib) {
  qora::manifest::CrcProgress progress;
  const auto start = std::chrono::steady_clock::now();
  const auto crcs = qora::manifest::ComputeCrcs(paths, sizes, 0, progress, [] {}, kib * 1024);
  const double seconds = Seconds(start);
  for (const auto& crc : crcs) {
    if (!crc.ok) {
      std::fprintf(stderr, "%s\n", crc.error.c_str());
      std::exit(1);
    }
  }
  std::printf("crc %zu %.6f %llu\n", kib, seconds, static_cast<unsigned long long>(progress.bytes.load()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: manifest_read_bench DIR KIB...\n");
    return 2;
  }
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(argv[1])) {
    if (entry.is_regular_file()) paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::uint64_t> sizes;
  for (const fs::path& path : paths) sizes.push_back(fs::file_size(path));
  std::vector<std::size_t> kibs;
  for (int i = 2; i < argc; ++i) kibs.push_back(std::strtoul(argv[i], nullptr, 10));
  for (std::size_t kib : kibs) {
    ReadPass("read", paths, kib, 0);
    CrcPass(paths, sizes, kib);
  }
  ReadPass("read-malloc", paths, qora::manifest::kCrcReadBytes / 1024, 16);
  std::fflush(stdout);
  return 0;
}
