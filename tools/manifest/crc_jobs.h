#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "file_crc.h"

namespace qora::manifest {

struct CrcProgress {
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> files{0};
};

// The CRC of every file, computed by `jobs` threads at once (0: one per processor), largest files first
// so that no thread is left with a big file at the end. `tick` runs on the calling thread a few times a
// second while the work goes on. Each thread reads `readBytes` at a time (scripts/bench-manifest
// measures other sizes).
std::vector<FileCrc> ComputeCrcs(const std::vector<std::filesystem::path>& paths, const std::vector<std::uint64_t>& sizes,
                                 unsigned jobs, CrcProgress& progress, const std::function<void()>& tick,
                                 std::size_t readBytes = kCrcReadBytes);

}  // namespace qora::manifest
