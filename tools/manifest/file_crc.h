#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/crc32/crc32.h"
#include "read_buffer.h"

namespace qora::manifest {

struct FileCrc {
  bool ok = false;
  bool missing = false;  // the file was not there to open
  std::uint32_t crc = 0;
  std::uint64_t bytes = 0;
  std::string error;     // what went wrong, when not ok
};

// The agent's CRC-32 of the whole file, read in blocks of the buffer's size. Every block read adds its
// size to bytesDone, so that a progress line can follow a long file.
FileCrc ComputeFileCrc(const std::filesystem::path& path, const qora::CrcCalculator& calculator,
                       const ReadBuffer& buffer, std::atomic<std::uint64_t>& bytesDone);

}  // namespace qora::manifest
