#pragma once

// Pieces of the minidump reader shared by its files; not for use outside it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "crash/byte_window.h"
#include "crash/minidump.h"
#include "crash/minidump_reader.h"

namespace qora::collector::minidump_detail {

// Nothing when a part of the dump passed its checks, else why it did not.
using Fault = std::optional<MinidumpError>;

// The entries of a list stream: a 32-bit count, then that many records of one size. The count is
// checked against its limit before anything is sized by it, and the records must lie inside the stream.
struct ListEntries {
  uint32_t count = 0;
  ByteWindow records;
  size_t recordSize = 0;

  ByteWindow operator[](uint32_t index) const {
    return *records.Slice(static_cast<uint64_t>(index) * recordSize, recordSize);
  }
};
Fault ReadListEntries(ByteWindow stream, size_t recordSize, uint32_t limit, MinidumpError tooMany, ListEntries& entries);

// Whether [start, start + size) lies in the architecture's address space: it does not wrap, and for
// x86 it ends at or below 4 GiB.
inline bool FitsAddressSpace(CpuArchitecture cpu, uint64_t start, uint64_t size) {
  if (start > UINT64_MAX - size) return false;
  return cpu == CpuArchitecture::X64 || start + size <= (uint64_t{1} << 32);
}

Fault ReadModuleList(ByteWindow file, ByteWindow stream, CpuArchitecture cpu, std::vector<MinidumpModule>& modules);

}  // namespace qora::collector::minidump_detail
