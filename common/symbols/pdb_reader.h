#pragma once

#include <cstdint>
#include <optional>

#include "common/symbols/byte_source.h"
#include "common/symbols/symbol_ids.h"

namespace qora::symbols {

// What names a PDB: the GUID of its info stream and the age that an image's CodeView record carries.
struct PdbIdentity {
  Guid guid{};
  uint32_t age = 0;      // the DBI stream's, which the linker writes into the image; else the info stream's
  uint32_t infoAge = 0;  // the info stream's own

  std::string DebugId() const { return symbols::DebugId(guid, age); }
};

struct PdbReading {
  std::optional<PdbIdentity> identity;
  const char* error = "";
};

// Reads a PDB's identity through its MSF 7.0 container: the superblock, the stream directory (through
// its block map), then the info stream (stream 1) and the DBI stream's header (stream 3). It reads only
// the few directory entries it needs, one at a time: no count in the file sizes any allocation, and
// every block number is checked against the file's block count and the bytes.
PdbReading ReadPdbIdentity(const ByteSource& bytes);

// Whether the bytes start as a PDB does (the MSF 7.0 magic): enough to refuse junk early.
bool HasPdbMagic(const void* first, size_t length);
inline constexpr size_t kPdbMagicBytes = 32;

}  // namespace qora::symbols
